/* SPDX-License-Identifier: MIT */
/*
 * A streaming decoder for tromvel's escaped stream, for any program or device that receives one.
 * C99 and C++; no allocation, no library calls, no global state.
 *
 * Every 0x1B and the byte after it give one byte (0x00 gives 0x11, 0x01 gives 0x13, 0x1B gives
 * 0x1B); every other byte is itself. A 0x11 or 0x13 outside an escape, or an escape followed by
 * any other byte, is damage: the decoder stops at the first and says where it is.
 *
 * The stream ends with 2048 zero bytes (TROMVEL_TRAILER_SIZE) that are not part of the file, and
 * look just like decoded zeros. Keeping them out is the caller's part, in one of two ways:
 *   - with the file's length known by other means, stop decoding once that many bytes came out;
 *   - or hold back the last TROMVEL_TRAILER_SIZE bytes received, feed the decoder only what is
 *     older, and at the end check that the bytes held back are all zero.
 * Either way, call tromvel_decode_finish() once the file's last stream byte has been fed.
 *
 * With the length known, the trailer's zeros are decoded too, but never written; here
 * receive() gives the number of bytes that came, 0 once the line has gone:
 *
 *     struct tromvel_decoder decoder;
 *     uint64_t left = file_size;
 *     tromvel_decoder_init(&decoder);
 *     while (left > 0 && decoder.status == TROMVEL_INTACT) {
 *         size_t received = receive(buffer, sizeof buffer);
 *         if (received == 0)
 *             break;
 *         size_t got = tromvel_decode(&decoder, buffer, received, buffer);
 *         got = got < left ? got : left;
 *         write_flash(buffer, got);
 *         left -= got;
 *     }
 *     if (tromvel_decode_finish(&decoder) != TROMVEL_INTACT || left > 0)
 *         report(decoder.status, decoder.damage_at, decoder.damage_byte, left);
 */
#ifndef TROMVEL_DECODE_H
#define TROMVEL_DECODE_H

#include <stddef.h>
#include <stdint.h>

#define TROMVEL_TRAILER_SIZE 2048

/* What follows 0x1B where the sender failed to read its input: a stream so cut ends with 0x1B,
   this byte and the trailer, and decodes as TROMVEL_BAD_ESCAPE with it as damage_byte, at the
   place where the file was cut. */
#define TROMVEL_CUT_CODE 0x18

enum tromvel_status {
    TROMVEL_INTACT = 0,
    /* A 0x1B followed by a byte other than 0x00, 0x01 or 0x1B. */
    TROMVEL_BAD_ESCAPE = 1,
    /* A 0x11 or 0x13 outside an escape: no stream holds one. */
    TROMVEL_FLOW_BYTE = 2,
    /* The stream ended right after a 0x1B. */
    TROMVEL_CUT_ESCAPE = 3
};

struct tromvel_decoder {
    /* Stream bytes taken so far. */
    uint64_t taken;
    /* Once status is not TROMVEL_INTACT: where the damage is, from the start of the stream,
       counted from 0. For an escape, the place of its 0x1B. */
    uint64_t damage_at;
    /* An enum tromvel_status. */
    int status;
    /* For TROMVEL_BAD_ESCAPE the byte after the 0x1B, for TROMVEL_FLOW_BYTE the byte itself. */
    uint8_t damage_byte;
    /* The last byte taken was the 0x1B that begins an escape. */
    uint8_t in_escape;
};

static inline void tromvel_decoder_init(struct tromvel_decoder* decoder) {
    decoder->taken = 0;
    decoder->damage_at = 0;
    decoder->status = TROMVEL_INTACT;
    decoder->damage_byte = 0;
    decoder->in_escape = 0;
}

/*
 * Decodes the next `size` stream bytes at `in` into `out`, which has room for `size` bytes and
 * may be `in` itself (each byte is written at or before the place it was read from). Returns how
 * many bytes it wrote. At the first damage it stops, with what came before it written, sets
 * status, damage_at and damage_byte, and from then on takes nothing and returns 0.
 */
static inline size_t tromvel_decode(struct tromvel_decoder* decoder, const uint8_t* in, size_t size,
                                    uint8_t* out) {
    size_t written = 0;
    size_t i;
    if (decoder->status != TROMVEL_INTACT) {
        return 0;
    }
    for (i = 0; i < size; ++i) {
        const uint8_t byte = in[i];
        if (decoder->in_escape) {
            decoder->in_escape = 0;
            if (byte == 0x00) {
                out[written++] = 0x11;
            } else if (byte == 0x01) {
                out[written++] = 0x13;
            } else if (byte == 0x1B) {
                out[written++] = 0x1B;
            } else {
                /* i is 0 when the 0x1B came at the end of the call before: taken counts it. */
                decoder->status = TROMVEL_BAD_ESCAPE;
                decoder->damage_at = decoder->taken + i - 1;
                decoder->damage_byte = byte;
                decoder->taken += i;
                return written;
            }
        } else if (byte == 0x1B) {
            decoder->in_escape = 1;
        } else if (byte == 0x11 || byte == 0x13) {
            decoder->status = TROMVEL_FLOW_BYTE;
            decoder->damage_at = decoder->taken + i;
            decoder->damage_byte = byte;
            decoder->taken += i;
            return written;
        } else {
            out[written++] = byte;
        }
    }
    decoder->taken += size;
    return written;
}

/* Says that the stream has ended: a 0x1B left without its second byte is damage. Returns the
   status. */
static inline int tromvel_decode_finish(struct tromvel_decoder* decoder) {
    if (decoder->status == TROMVEL_INTACT && decoder->in_escape) {
        decoder->status = TROMVEL_CUT_ESCAPE;
        decoder->damage_at = decoder->taken - 1;
    }
    return decoder->status;
}

#endif
