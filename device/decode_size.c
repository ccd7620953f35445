/* SPDX-License-Identifier: MIT */
/* The decoder alone, as a board links it: its code size is what this object's text is. */
#include "tromvel/decode.h"

void decoder_init(struct tromvel_decoder* decoder);
size_t decoder_decode(struct tromvel_decoder* decoder, const uint8_t* in, size_t size,
                      uint8_t* out);
int decoder_finish(struct tromvel_decoder* decoder);

void decoder_init(struct tromvel_decoder* decoder) {
    tromvel_decoder_init(decoder);
}

size_t decoder_decode(struct tromvel_decoder* decoder, const uint8_t* in, size_t size,
                      uint8_t* out) {
    return tromvel_decode(decoder, in, size, out);
}

int decoder_finish(struct tromvel_decoder* decoder) {
    return tromvel_decode_finish(decoder);
}
