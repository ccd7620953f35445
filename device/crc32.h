/* SPDX-License-Identifier: MIT */
/* CRC-32 as zlib and gzip compute it (reflected, polynomial 0xEDB88320). */
#ifndef CRC32_H
#define CRC32_H

#include <stddef.h>
#include <stdint.h>

/* Fills the table; before the first crc32_update. */
void crc32_init(void);
/* The CRC-32 of what `crc` covered and then `data`; 0 for nothing. */
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);

#endif
