/* SPDX-License-Identifier: MIT */
/* The debugger's channel: text to the host, the command line, and the exit status. */
#include "device.h"

#include <stddef.h>
#include <stdint.h>

static uint32_t semihost(uint32_t operation, const void* argument) {
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void device_print(const char* text) {
    semihost(0x04, text); /* SYS_WRITE0 */
}

size_t device_command_line(char* buffer, size_t size) {
    uint32_t block[2] = {(uint32_t)(uintptr_t)buffer, (uint32_t)size};
    if (size == 0 || semihost(0x15, block) != 0) { /* SYS_GET_CMDLINE */
        return 0;
    }
    return block[1];
}

void device_exit(int status) {
    /* SYS_EXIT_EXTENDED: application exit, with a status the emulator passes on. */
    const uint32_t block[2] = {0x20026U, (uint32_t)status};
    for (;;) {
        semihost(0x20, block);
    }
}
