/* SPDX-License-Identifier: MIT */
/* Stellaris LM3S6965 evaluation board: UART0 is an Arm PL011 at 0x4000C000, interrupt 5. */
#include "board.h"
#include "device.h"

#define UART0 0x4000C000U
#define REG(offset) (*(volatile uint32_t*)(UART0 + (offset)))
#define DR REG(0x00)
#define FR REG(0x18)
#define IBRD REG(0x24)
#define FBRD REG(0x28)
#define LCRH REG(0x2C)
#define CR REG(0x30)
#define IMSC REG(0x38)
#define ICR REG(0x44)

#define FR_RXFE (1U << 4)
#define FR_TXFF (1U << 5)
#define INT_RX (1U << 4)
#define INT_RT (1U << 6)

/* The clock after reset as qemu models it: 200 MHz divided by 16. A board that starts its PLL
   sets this to match. */
const uint32_t board_clock_hz = 12500000U;

void board_uart_init(void) {
    CR = 0;
    /* 115200 baud: 12.5 MHz / (16 * 115200) = 6 + 50 / 64. */
    IBRD = 6;
    FBRD = 50;
    /* 8 bits, FIFOs on: without them the PL011 holds one byte. */
    LCRH = (3U << 5) | (1U << 4);
    IMSC = INT_RX | INT_RT;
    CR = (1U << 0) | (1U << 8) | (1U << 9);
    /* NVIC: set-enable for interrupt 5. */
    *(volatile uint32_t*)0xE000E100U = 1U << 5;
}

void board_uart_send(uint8_t byte) {
    const uint32_t mask = device_irq_off();
    while (FR & FR_TXFF) {
    }
    DR = byte;
    device_irq_restore(mask);
}

static void uart0_interrupt(void) {
    while (!(FR & FR_RXFE)) {
        receiver_take((uint8_t)DR);
    }
    ICR = INT_RX | INT_RT;
}

static void unused_interrupt(void) {
    for (;;) {
    }
}

void (*const board_irqs[])(void) BOARD_IRQS = {
    unused_interrupt, unused_interrupt, unused_interrupt,
    unused_interrupt, unused_interrupt, uart0_interrupt,
};
