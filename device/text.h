/* SPDX-License-Identifier: MIT */
/* Text without a C library, a line at a time, to the host; what does not fit in a line is left
   out. */
#ifndef TEXT_H
#define TEXT_H

#include <stdint.h>

/* A new line, which starts "board: " as every line the board prints does. */
void begin_line(void);
void put(const char* text);
void put_number(uint32_t value);
/* "0x" and the `width` lowest hexadecimal digits. */
void put_hex(uint32_t value, int width);
/* The line and its newline to the host. */
void end_line(void);

#endif
