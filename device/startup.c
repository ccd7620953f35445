/* SPDX-License-Identifier: MIT */
/* Reset, the core's vectors and the millisecond clock. */
#include "device.h"

#include <stddef.h>
#include <stdint.h>

extern uint32_t data_start[], data_end[], data_load[], bss_start[], bss_end[], stack_top[];

/*
 * The clock counts SysTick's periods and reads the counter in between. qemu runs a periodic
 * timer late when its own thread is busy, and then merges the periods it missed into one
 * interrupt: with long periods there are few to lose, and the clock is kept from ever going
 * back. It can only fall behind, which makes a quiet it measures shorter, never longer.
 */
#define PERIOD_MS 500U
#define SYST ((volatile uint32_t*)0xE000E010U)
#define ICSR (*(volatile uint32_t*)0xE000ED04U)
#define PENDSTSET (1U << 26)

static volatile uint32_t periods;
static uint32_t ticks_per_ms;
static uint32_t latest;

static void fault(void) {
    device_print("board: fault\n");
    device_exit(DEVICE_EXIT_FAULT);
}

static void systick(void) {
    ++periods;
}

uint32_t device_millis(void) {
    const uint32_t mask = device_irq_off();
    uint32_t whole = periods;
    uint32_t count = SYST[2];
    /* A period that has ended but is not counted yet: the counter read may be from either side
       of the wrap, so it is read again. */
    if (ICSR & PENDSTSET) {
        count = SYST[2];
        ++whole;
    }
    uint32_t now = whole * PERIOD_MS + (SYST[1] - count) / ticks_per_ms;
    if (now - latest >= 0x80000000U) {
        now = latest;
    }
    latest = now;
    device_irq_restore(mask);
    return now;
}

void reset(void);

/* The linker's symbols mark the ends of the sections; as addresses of distinct objects they
   are compared as numbers. */
static size_t words(const uint32_t* begin, const uint32_t* end) {
    return ((uintptr_t)end - (uintptr_t)begin) / sizeof *begin;
}

void reset(void) {
    const size_t data = words(data_start, data_end);
    for (size_t i = 0; i < data; ++i) {
        data_start[i] = data_load[i];
    }
    const size_t bss = words(bss_start, bss_end);
    for (size_t i = 0; i < bss; ++i) {
        bss_start[i] = 0;
    }
    device_main();
}

void device_sleep(void) {
    __asm__ volatile("wfi" ::: "memory");
}

void device_start_clock(uint32_t clock_hz) {
    ticks_per_ms = clock_hz / 1000U;
    SYST[1] = ticks_per_ms * PERIOD_MS - 1U; /* reload */
    SYST[2] = 0;                             /* current */
    SYST[0] = 7;                             /* processor clock, interrupt, on */
}

/* The stack's top, then reset, NMI, the faults, SVC, debug, PendSV and SysTick. */
__attribute__((used, section(".vectors"))) void (*const core_vectors[16])(void) = {
    (void (*)(void))(uintptr_t)stack_top,
    reset,
    fault,
    fault,
    fault,
    fault,
    fault,
    0,
    0,
    0,
    0,
    fault,
    fault,
    0,
    fault,
    systick,
};
