// SPDX-License-Identifier: MIT
// Sixteen lanes, SSSE3, whose byte shuffle takes the blocks through the shuffle patterns. This
// file alone is compiled for SSSE3; it runs only where the processor says it has it.
#include "kernels/sse2_lanes.hpp"
#include "kernels/vector_codec.hpp"
#include "kernels/x86_decode_lanes.hpp"
#include "kernels/x86_lanes.hpp"

#include <tmmintrin.h>

namespace tromvel::kernels {
namespace {

struct Ssse3 : Sse2 {
    using Group = __m128i;

    static Reg table(const std::uint8_t (&bytes)[16]) { return load(bytes); }
    static Reg lookup(Reg table, Reg v) { return _mm_shuffle_epi8(table, v); }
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

using Encoding = X86TableLanes<Ssse3>;
using Decoding = X86CompactLanes<Sse2Decoding<Ssse3>>;
static_assert(EncodeLanes<Encoding> && DecodeLanes<Decoding>);

} // namespace

extern constinit const Codec SSSE3 = VectorCodec<Encoding, Decoding>::CODEC;

} // namespace tromvel::kernels
