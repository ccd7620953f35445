/* SPDX-License-Identifier: MIT */
/* Arm MPS2 with the AN385 image: UART0 is a CMSDK APB UART at 0x40004000, receive interrupt 0. */
#include "board.h"
#include "device.h"

#define UART0 0x40004000U
#define REG(offset) (*(volatile uint32_t*)(UART0 + (offset)))
#define DATA REG(0x00)
#define STATE REG(0x04)
#define CTRL REG(0x08)
#define INTCLEAR REG(0x0C)
#define BAUDDIV REG(0x10)

#define STATE_TX_FULL (1U << 0)
#define STATE_RX_FULL (1U << 1)
#define CTRL_TX_EN (1U << 0)
#define CTRL_RX_EN (1U << 1)
#define CTRL_RX_INT (1U << 3)
#define INT_RX (1U << 1)

/* The FPGA's system clock. */
const uint32_t board_clock_hz = 25000000U;

void board_uart_init(void) {
    /* 115200 baud from 25 MHz; the UART sends nothing with a divider under 16. */
    BAUDDIV = 217;
    CTRL = CTRL_TX_EN | CTRL_RX_EN | CTRL_RX_INT;
    *(volatile uint32_t*)0xE000E100U = 1U << 0;
}

void board_uart_send(uint8_t byte) {
    const uint32_t mask = device_irq_off();
    while (STATE & STATE_TX_FULL) {
    }
    DATA = byte;
    device_irq_restore(mask);
}

/* The UART holds one received byte: take it, then clear the request it raised. */
static void uart0_receive_interrupt(void) {
    while (STATE & STATE_RX_FULL) {
        receiver_take((uint8_t)DATA);
        INTCLEAR = INT_RX;
    }
}

void (*const board_irqs[])(void) BOARD_IRQS = {
    uart0_receive_interrupt,
};
