// SPDX-License-Identifier: MIT
// Thirty-two lanes, AVX2, with the blocks through the shuffle patterns. This file alone is
// compiled for AVX2, POPCNT, BMI1 and BMI2; it runs only where the processor says it has them.
#include "kernels/vector_codec.hpp"
#include "kernels/x86_decode_lanes.hpp"
#include "kernels/x86_lanes.hpp"

#include <immintrin.h>

namespace tromvel::kernels {
namespace {

struct Avx2 {
    using Reg = __m256i;
    using Group = __m128i;
    static constexpr std::size_t width = 32;
    // A block classified ahead takes four registers here; with 16-byte vectors it takes
    // eight, and made SSSE3 slower.
    static constexpr bool classify_ahead = true;

    static Reg load(const std::uint8_t* in) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    }
    static void store(std::uint8_t* out, Reg v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    static Reg splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
    // Two instructions, bzhi and popcnt.
    static std::size_t count_below(std::uint64_t mask, std::size_t bits) {
        return static_cast<std::size_t>(
            __builtin_popcountll(_bzhi_u64(mask, static_cast<unsigned>(bits))));
    }
    static Reg table(const std::uint8_t (&bytes)[16]) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static Reg lookup(Reg table, Reg v) { return _mm256_shuffle_epi8(table, v); }
    static Reg equal(Reg a, Reg b) { return _mm256_cmpeq_epi8(a, b); }
    static Reg either(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    static Reg both(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static Reg halve16(Reg v) { return _mm256_srli_epi16(v, 1); }
    static int movemask(Reg v) { return _mm256_movemask_epi8(v); }
    // The unpacks work within each 128-bit half: low holds pairs 0-7 and 16-23, high 8-15
    // and 24-31; the permutes put the halves back in order.
    static void store_interleaved(std::uint8_t* out, Reg a, Reg b) {
        const Reg low = _mm256_unpacklo_epi8(a, b);
        const Reg high = _mm256_unpackhi_epi8(a, b);
        store(out, _mm256_permute2x128_si256(low, high, 0x20));
        store(out + width, _mm256_permute2x128_si256(low, high, 0x31));
    }
    // The unpacks again work within each half: low holds groups 0 and 2, high 1 and 3.
    static void split(Reg bytes, Reg codes, Group (&groups)[4]) {
        const Reg low = _mm256_unpacklo_epi64(bytes, codes);
        const Reg high = _mm256_unpackhi_epi64(bytes, codes);
        groups[0] = _mm256_castsi256_si128(low);
        groups[1] = _mm256_castsi256_si128(high);
        groups[2] = _mm256_extracti128_si256(low, 1);
        groups[3] = _mm256_extracti128_si256(high, 1);
    }
    static void expand(std::uint8_t* out, Group group, const std::uint8_t* pattern) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_shuffle_epi8(group, _mm_load_si128(reinterpret_cast<const __m128i*>(pattern))));
    }
};

struct Avx2Decoder : Avx2 {
    // As for SSE2; the pack works within each 128-bit half, giving a's low half, b's low half,
    // a's high half, b's high half, which the permute puts in order.
    static Reg odd_bytes(Reg a, Reg b) {
        const Reg packed = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        return _mm256_permute4x64_epi64(packed, 0xD8);
    }
    static Reg splat16(std::uint16_t pair) { return _mm256_set1_epi16(static_cast<short>(pair)); }
    static Reg equal16(Reg a, Reg b) { return _mm256_cmpeq_epi16(a, b); }
};

using Encoding = X86TableLanes<Avx2>;
using Decoding = X86CompactLanes<Avx2Decoder>;
static_assert(EncodeLanes<Encoding> && DecodeLanes<Decoding>);

} // namespace

extern constinit const Codec AVX2 = VectorCodec<Encoding, Decoding>::CODEC;

} // namespace tromvel::kernels
