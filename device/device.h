/* SPDX-License-Identifier: MIT */
#ifndef DEVICE_H
#define DEVICE_H

#include <stddef.h>
#include <stdint.h>

enum { DEVICE_EXIT_PASS = 0, DEVICE_EXIT_FAIL = 1, DEVICE_EXIT_FAULT = 3 };

/* Masks interrupts; returns the mask before, for device_irq_restore, so that masked sections
   may nest. */
static inline uint32_t device_irq_off(void) {
    uint32_t mask;
    __asm__ volatile("mrs %0, primask\n cpsid i" : "=r"(mask)::"memory");
    return mask;
}

static inline void device_irq_restore(uint32_t mask) {
    __asm__ volatile("msr primask, %0" ::"r"(mask) : "memory");
}

/* Milliseconds since the clock started, from SysTick. */
uint32_t device_millis(void);

void device_start_clock(uint32_t clock_hz);
/* Waits for the next interrupt, taken or pending: an emulator gets on with its own work
   meanwhile. */
void device_sleep(void);
void device_main(void);

void device_print(const char* text);
/* The command line given to the emulator, NUL-terminated in `buffer`; returns its length. */
size_t device_command_line(char* buffer, size_t size);
__attribute__((noreturn)) void device_exit(int status);

#endif
