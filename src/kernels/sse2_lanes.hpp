// SPDX-License-Identifier: MIT
// Sixteen lanes of SSE2, which every x86-64 processor has: the instructions that the x86 lane
// logic takes, for the SSE2 kernels, and under the SSSE3 ones, which add their byte shuffle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

namespace tromvel::kernels {
// Unnamed on purpose, as in vector_encode.hpp: each file, compiled for its own instruction set,
// gets copies of its own.
namespace { // NOLINT(cert-dcl59-cpp)

struct Sse2 {
    using Reg = __m128i;
    static constexpr std::size_t width = 16;

    static Reg load(const std::uint8_t* in) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    }
    static void store(std::uint8_t* out, Reg v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    static Reg splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg both(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg halve16(Reg v) { return _mm_srli_epi16(v, 1); }
    static int movemask(Reg v) { return _mm_movemask_epi8(v); }
    static void store_interleaved(std::uint8_t* out, Reg a, Reg b) {
        store(out, _mm_unpacklo_epi8(a, b));
        store(out + width, _mm_unpackhi_epi8(a, b));
    }
};

// What the decoder takes besides, over lanes that build on these.
template <class Lanes>
struct Sse2Decoding : Lanes {
    using Reg = typename Lanes::Reg;
    // Each odd lane shifted down into the 16-bit lane's low byte, whose high byte is then zero,
    // so that packing does not saturate.
    static Reg odd_bytes(Reg a, Reg b) {
        return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    }
    static Reg splat16(std::uint16_t pair) { return _mm_set1_epi16(static_cast<short>(pair)); }
    static Reg equal16(Reg a, Reg b) { return _mm_cmpeq_epi16(a, b); }
};

} // namespace
} // namespace tromvel::kernels
