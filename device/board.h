/* SPDX-License-Identifier: MIT */
/* What the receiver needs from a board: one UART, its interrupt, and the core clock. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

/* The core clock, which SysTick counts. */
extern const uint32_t board_clock_hz;

/* Sets the UART up for 8N1 with its receive interrupt on; the line speed is the emulator's or
   the wiring's concern, not the decoder's. */
void board_uart_init(void);

/* Sends one byte, waiting while the transmitter is full. Safe from the interrupt too. */
void board_uart_send(uint8_t byte);

/* Called by the board's UART interrupt for every byte received, in order. */
void receiver_take(uint8_t byte);

/* Where the board's interrupt vectors go: after the 16 of the core (see link.ld). */
#define BOARD_IRQS __attribute__((used, section(".vectors.irq")))

#endif
