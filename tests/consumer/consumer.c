// SPDX-License-Identifier: MIT
// A program of someone else's that includes the decoder's header as installed: built by CI through
// pkg-config and through find_package, from the install and from the package.
#include <tromvel/decode.h>
int main(void) {
    const uint8_t stream[] = {'a', 0x1B, 0x00, 'b', 0x13};
    uint8_t out[sizeof stream];
    struct tromvel_decoder decoder;
    tromvel_decoder_init(&decoder);
    return !(tromvel_decode(&decoder, stream, sizeof stream, out) == 3 && out[1] == 0x11 &&
             decoder.status == TROMVEL_FLOW_BYTE && decoder.damage_at == 4);
}
