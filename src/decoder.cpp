// SPDX-License-Identifier: MIT
#include "decoder.hpp"

namespace tromvel {

// Both functions end in tromvel_decode, which keeps its state in `decoder`: the pieces of one
// stream must go through the same one, in order.
std::size_t decode_with(Kernel /*kernel*/, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept {
    return tromvel_decode(&decoder, in.data(), in.size(), out);
}

std::size_t decode(Decoder& decoder, std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
    return decode_with(best_kernel(), decoder, in, out);
}

} // namespace tromvel
