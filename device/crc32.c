/* SPDX-License-Identifier: MIT */
#include "crc32.h"

#include <stddef.h>
#include <stdint.h>

/* Computes a CRC-32 one byte per lookup, from a table built at run time and only read afterwards. */
static uint32_t table[256];

void crc32_init(void) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size) {
    /* Undoes the inversion the last call returned with, so split data gives the same CRC; a first
       crc of 0 becomes 0xFFFFFFFF. */
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8);
    }
    return ~crc;
}
