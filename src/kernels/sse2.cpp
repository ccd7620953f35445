// SPDX-License-Identifier: MIT
// Sixteen lanes, SSE2: every x86-64 processor has it.
#include "kernels/entries.hpp"
#include "kernels/sse2_lanes.hpp"
#include "kernels/x86_decode_lanes.hpp"
#include "kernels/x86_lanes.hpp"

namespace tromvel::kernels {

std::size_t sse2(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    return encode<X86Lanes<Sse2>>(in, size, out);
}

std::size_t decode_sse2(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) noexcept {
    return decode<X86DecodeLanes<Sse2Decoding<Sse2>>>(decoder, in, size, out);
}

} // namespace tromvel::kernels
