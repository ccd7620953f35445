// SPDX-License-Identifier: MIT
// Sixteen lanes, SSSE3, whose byte shuffle takes the blocks through the shuffle patterns. This
// file alone is compiled for SSSE3; it runs only where the processor says it has it.
#include "kernels.hpp"
#include "x86_decode_lanes.hpp"
#include "x86_lanes.hpp"

#include <tmmintrin.h>

namespace tromvel::kernels {
namespace {

struct Ssse3 {
    using Reg = __m128i;
    using Group = __m128i;
    static constexpr std::size_t width = 16;

    static Reg load(const std::uint8_t* in) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    }
    static void store(std::uint8_t* out, Reg v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    static Reg splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
    static Reg table(const std::uint8_t (&bytes)[16]) { return load(bytes); }
    static Reg equal(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    static Reg both(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static Reg halve16(Reg v) { return _mm_srli_epi16(v, 1); }
    static Reg lookup(Reg table, Reg v) { return _mm_shuffle_epi8(table, v); }
    static int movemask(Reg v) { return _mm_movemask_epi8(v); }
    static void store_interleaved(std::uint8_t* out, Reg a, Reg b) {
        store(out, _mm_unpacklo_epi8(a, b));
        store(out + width, _mm_unpackhi_epi8(a, b));
    }
    static void split(Reg bytes, Reg codes, Group (&groups)[2]) {
        groups[0] = _mm_unpacklo_epi64(bytes, codes);
        groups[1] = _mm_unpackhi_epi64(bytes, codes);
    }
    // The pattern is aligned, as the shuffle's operand from memory must be without AVX.
    static void expand(std::uint8_t* out, Group group, const std::uint8_t* pattern) {
        store(out,
              _mm_shuffle_epi8(group, _mm_load_si128(reinterpret_cast<const __m128i*>(pattern))));
    }
};

} // namespace

std::size_t ssse3(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    return encode<X86TableLanes<Ssse3>>(in, size, out);
}

} // namespace tromvel::kernels

namespace tromvel::kernels {
namespace {

struct Ssse3Decoder : Ssse3 {
    // Each odd lane shifted down into the 16-bit lane's low byte, whose high byte is then zero,
    // so that packing does not saturate.
    static Reg odd_bytes(Reg a, Reg b) {
        return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    }
    static Reg splat16(std::uint16_t pair) { return _mm_set1_epi16(static_cast<short>(pair)); }
    static Reg equal16(Reg a, Reg b) { return _mm_cmpeq_epi16(a, b); }
};

} // namespace

std::size_t decode_ssse3(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out) noexcept {
    return decode<X86CompactLanes<Ssse3Decoder>>(decoder, in, size, out);
}

} // namespace tromvel::kernels
