// SPDX-License-Identifier: MIT
// Sixteen lanes, SSE2: every x86-64 processor has it.
#include "kernels/kernel.hpp"
#include "kernels/sse2_lanes.hpp"
#include "kernels/x86_decode_lanes.hpp"
#include "kernels/x86_lanes.hpp"

namespace tromvel::kernels {
namespace {

using Encoding = X86Lanes<Sse2>;
using Decoding = X86DecodeLanes<Sse2Decoding<Sse2>>;
static_assert(EncodeLanes<Encoding> && DecodeLanes<Decoding>);

std::size_t encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    return vector_encode<Encoding>(in, size, out);
}

std::size_t decode(Decoder& decoder, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out) noexcept {
    return vector_decode<Decoding>(decoder, in, size, out);
}

} // namespace

extern constinit const Codec SSE2{encode, decode};

} // namespace tromvel::kernels
