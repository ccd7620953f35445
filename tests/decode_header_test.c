/* SPDX-License-Identifier: MIT */
/* The C decoder as a C program uses it: built as C99 and as C11 with every warning an error,
   on streams whose verdicts are known. */
#include <stdio.h>
#include <string.h>
#include <tromvel/decode.h>

/* Runs a table of short streams through the decoder and exits with 1 if any result differs from
   its row. For each row, check makes two calls on one decoder, so an escape split by the cut must
   survive in the decoder's state, and joins the two outputs. It asks tromvel_decode_finish for the
   verdict last, because an escape still open is damage only once the stream has ended. */
struct known {
    const char* name;
    const char* stream;
    size_t size;
    const char* decoded;
    size_t decoded_size;
    int status;
    unsigned long long damage_at;
    unsigned damage_byte;
};

/* Each stream cut at every place into two calls, the second decoding in place; after damage,
   one call more, which must take nothing. */
static int check(const struct known* k) {
    size_t cut;
    int failures = 0;
    for (cut = 0; cut <= k->size; ++cut) {
        struct tromvel_decoder decoder;
        uint8_t buffer[64];
        uint8_t out[64];
        size_t first;
        size_t second;
        uint64_t taken;
        int status;
        memcpy(buffer, k->stream, k->size);
        tromvel_decoder_init(&decoder);
        first = tromvel_decode(&decoder, buffer, cut, out);
        /* The output starts where the input does, so decoded bytes overwrite stream bytes of this
           piece; k->stream keeps the original for the next cut. */
        second = tromvel_decode(&decoder, buffer + cut, k->size - cut, buffer + cut);
        memcpy(out + first, buffer + cut, second);
        taken = decoder.taken;
        if (decoder.status != TROMVEL_INTACT &&
            (tromvel_decode(&decoder, (const uint8_t*)"z", 1, buffer) != 0 ||
             decoder.taken != taken)) {
            printf("%s, cut at %u: a call after damage took a byte\n", k->name, (unsigned)cut);
            ++failures;
        }
        status = tromvel_decode_finish(&decoder);
        /* The place and byte of damage are compared only for a damaged stream; the zeros in the
           intact rows are fillers. */
        if (status != k->status || first + second != k->decoded_size ||
            memcmp(out, k->decoded, k->decoded_size) != 0 ||
            (status != TROMVEL_INTACT &&
             (decoder.damage_at != k->damage_at || decoder.damage_byte != k->damage_byte))) {
            printf("%s, cut at %u: status %d at %llu (0x%02X), %u bytes\n", k->name, (unsigned)cut,
                   status, (unsigned long long)decoder.damage_at, (unsigned)decoder.damage_byte,
                   (unsigned)(first + second));
            ++failures;
        }
    }
    return failures;
}

int main(void) {
    /* Sizes are given by hand because the streams hold zero bytes, at which strlen would stop. In
       "escapes", 1B 00 gives 11, x stays, 1B 01 gives 13 and 1B 1B gives 1B: seven bytes become
       four. A bad escape is placed at its opening 1B but reports the byte after it, so "bad code"
       has 2 and 0x02. */
    static const struct known known[] = {
        {"plain", "ab\0c", 4, "ab\0c", 4, TROMVEL_INTACT, 0, 0},
        {"escapes", "\033\000x\033\001\033\033", 7, "\021x\023\033", 4, TROMVEL_INTACT, 0, 0},
        {"bad code", "ab\033\002cd", 6, "ab", 2, TROMVEL_BAD_ESCAPE, 2, 0x02},
        {"escaped DC1", "\033\033\033\021", 4, "\033", 1, TROMVEL_BAD_ESCAPE, 2, 0x11},
        {"DC1", "abc\021", 4, "abc", 3, TROMVEL_FLOW_BYTE, 3, 0x11},
        {"DC3 after an escape", "\033\001\023", 3, "\023", 1, TROMVEL_FLOW_BYTE, 2, 0x13},
        {"cut escape", "a\033\033\033", 4, "a\033", 2, TROMVEL_CUT_ESCAPE, 3, 0},
        {"only a cut escape", "\033", 1, "", 0, TROMVEL_CUT_ESCAPE, 0, 0},
        {"empty", "", 0, "", 0, TROMVEL_INTACT, 0, 0},
    };
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof known / sizeof known[0]; ++i) {
        failures += check(&known[i]);
    }
    return failures == 0 ? 0 : 1;
}
