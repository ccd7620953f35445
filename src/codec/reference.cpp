// SPDX-License-Identifier: MIT
#include "codec/format.hpp"

namespace tromvel {

// Tests each byte on its own and writes one or two for it: 0x41 0x11 becomes 0x41 0x1B 0x00, and 3
// is returned.
std::size_t encode_reference(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    std::size_t n = 0;
    for (const std::uint8_t byte : std::span(in, size)) {
        if (is_special(byte)) {
            out[n++] = ESC;
            out[n++] = escape_code(byte);
        } else {
            out[n++] = byte;
        }
    }
    return n;
}

} // namespace tromvel
