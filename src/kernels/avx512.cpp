// SPDX-License-Identifier: MIT
// Sixty-four lanes, AVX-512 with VBMI2, whose byte expansion does the escaping itself. This file
// alone is compiled for it; it runs only where the processor has it and the system enables it.
#include "kernels/vector_codec.hpp"

#include <immintrin.h>

namespace tromvel::kernels {
namespace {

// A table of 16 bytes for each 128-bit lane, as the byte shuffle wants it: made at compile
// time, so that a call only loads it.
struct Table64 {
    alignas(64) std::uint8_t bytes[64];
};
constexpr Table64 repeated(const std::uint8_t (&bytes)[16]) {
    Table64 table{};
    for (std::size_t i = 0; i < 64; ++i) {
        table.bytes[i] = bytes[i % 16];
    }
    return table;
}
constexpr Table64 SPECIALS_64 = repeated(SPECIAL_OF_NIBBLE);
constexpr Table64 CODES_64 = repeated(CODE_OF_NIBBLE);
constexpr Table64 CODE_OF_LOW_NIBBLE_64 = repeated(CODE_OF_LOW_NIBBLE);
constexpr Table64 DECODED_OF_LOW_NIBBLE_64 = repeated(DECODED_OF_LOW_NIBBLE);

struct Avx512 {
    using Reg = __m512i;
    using Mask = std::uint64_t;
    static constexpr std::size_t width = 64;
    static constexpr std::size_t run = 4;
    static constexpr std::size_t block = 1;
    static constexpr bool expands = true;

    // Hidden from the compiler once, as in x86_lanes.hpp, so that they stay in registers.
    Reg specials = load(SPECIALS_64.bytes);
    Reg codes = load(CODES_64.bytes);
    Reg escape = _mm512_set1_epi8(static_cast<char>(ESC));
    Reg suspect_mask = _mm512_set1_epi8(static_cast<char>(SUSPECT_MASK));
    Reg suspect = _mm512_set1_epi8(static_cast<char>(SUSPECT));
    Avx512() {
        asm("" : "+v"(specials), "+v"(codes), "+v"(escape), "+v"(suspect_mask), "+v"(suspect));
    }

    static Reg load(const std::uint8_t* in) { return _mm512_loadu_si512(in); }
    static void store(std::uint8_t* out, Reg v) { _mm512_storeu_si512(out, v); }

    // As in X86TableLanes: a byte with its top bit set looks up zero, which it is not.
    Mask marks(Reg v) const { return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(specials, v), v); }
    Mask suspects(Reg v) const {
        return _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, suspect_mask), suspect);
    }
    static Mask either(Mask a, Mask b) { return a | b; }
    static Mask mask(Mask marks) { return marks; }
    static std::uint64_t block_mask(const Mask (&marks)[block]) { return marks[0]; }
    static std::size_t first(Mask mask) {
        return mask == 0 ? width : static_cast<std::size_t>(__builtin_ctzll(mask));
    }

    // Encodes 32 bytes into 64 at most and returns the end. Its output, read as tokens, is each
    // byte, then its code if it is special: bit 2i of `present` stands for byte i and bit
    // 2i + 1 for its code, if any, and of those present, `bytes_at` marks which output bytes
    // are input bytes (0x55... has the bytes' bits set, the codes' clear). An output byte that
    // is a code follows its byte, so the codes, expanded to the places after their bytes,
    // fill the rest. The expansions take as many source lanes as they have bits set: the
    // 32 bytes of a 256-bit half at most, so the rest of the register does not matter.
    std::uint8_t* escape_half(const std::uint8_t* in, std::uint8_t* out) const {
        // The upper 32 lanes load as zeros, which are not special.
        const Reg v = _mm512_maskz_loadu_epi8(0xFFFFFFFFU, in);
        const auto special = static_cast<std::uint32_t>(marks(v));
        const Reg bytes = _mm512_mask_mov_epi8(v, special, escape);
        const Reg code = _mm512_shuffle_epi8(codes, v);
        constexpr std::uint64_t BYTES = 0x5555555555555555U;
        const std::uint64_t present = BYTES | _pdep_u64(special, ~BYTES);
        const std::uint64_t bytes_at = _pext_u64(BYTES, present);
        const Reg codes_at = _mm512_maskz_expand_epi8(bytes_at << 1, code);
        store(out, _mm512_mask_expand_epi8(codes_at, bytes_at, bytes));
        return out + 32 + static_cast<unsigned>(__builtin_popcount(special));
    }
    // Each half stores 64 bytes from its place, at most twice as far in as its input: within
    // twice the block's end.
    std::uint8_t* escape_block(const std::uint8_t* in, std::uint8_t* out) const {
        return escape_half(in + 32, escape_half(in, out));
    }
};

// A block is one vector, compressed: no patterns, and no separate way for blocks of escapes.
struct Avx512Decoder : Avx512 {
    static constexpr bool compacts = true;

    Reg code_of = load(CODE_OF_LOW_NIBBLE_64.bytes);
    Reg decoded_of = load(DECODED_OF_LOW_NIBBLE_64.bytes);
    Reg two = _mm512_set1_epi8(0x02);
    Reg flow_code = _mm512_set1_epi8(0x13);
    Avx512Decoder() { asm("" : "+v"(code_of), "+v"(decoded_of), "+v"(two), "+v"(flow_code)); }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    Mask flows(Reg v) const { return _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, two), flow_code); }
    Mask escapes(Reg v) const { return _mm512_cmpeq_epi8_mask(v, escape); }
    Mask valid_codes(Reg v) const {
        return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(code_of, v), v);
    }
    // The codes decoded in their places, then every byte but the escapes' 0x1B packed down.
    void compress(std::uint8_t* out, const Reg (&v)[block], std::uint64_t starts,
                  std::uint64_t code_at) const {
        const Reg decoded = _mm512_mask_shuffle_epi8(v[0], code_at, decoded_of, v[0]);
        store(out, _mm512_maskz_compress_epi8(~starts, decoded));
    }
};

static_assert(EncodeLanes<Avx512> && DecodeLanes<Avx512Decoder>);

} // namespace

extern constinit const Codec AVX512 = VectorCodec<Avx512, Avx512Decoder>::CODEC;

} // namespace tromvel::kernels
