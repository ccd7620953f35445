/* SPDX-License-Identifier: MIT */
#include "text.h"

#include "device.h"

#include <stddef.h>
#include <stdint.h>

/* Room is kept for the newline and the NUL. */
static char line[160];
/* Stays at or below 158 while text is added, so the newline and NUL of end_line still land inside
   the array, at 158 and 159 at the latest. */
static size_t line_size;
#define LINE_ROOM (sizeof line - 2)

void put(const char* text) {
    while (*text != '\0' && line_size < LINE_ROOM) {
        line[line_size++] = *text++;
    }
}

void put_number(uint32_t value) {
    char digits[11];
    size_t n = 0;
    /* Digits come out lowest first, 120 as 0, 2, 1, and the loop below reverses them. Testing at
       the end gives zero its one digit. */
    do {
        digits[n++] = (char)('0' + value % 10U);
        value /= 10U;
    } while (value != 0);
    while (n > 0 && line_size < LINE_ROOM) {
        line[line_size++] = digits[--n];
    }
}

void put_hex(uint32_t value, int width) {
    put("0x");
    /* With a width of 2 the shifts are 4 and 0, so 0x1AB prints as 0xab. */
    for (int shift = (width - 1) * 4; shift >= 0 && line_size < LINE_ROOM; shift -= 4) {
        line[line_size++] = "0123456789abcdef"[(value >> shift) & 0xFU];
    }
}

void begin_line(void) {
    line_size = 0;
    put("board: ");
}

void end_line(void) {
    line[line_size++] = '\n';
    line[line_size] = '\0';
    device_print(line);
}
