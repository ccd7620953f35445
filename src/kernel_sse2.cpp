// Sixteen lanes, SSE2: every x86-64 processor has it.
#include "kernels.hpp"
#include "vector_kernel.hpp"

#include <emmintrin.h>

namespace tromvel::kernels {
namespace {

struct Sse2 {
    using Reg = __m128i;
    using Mask = std::uint32_t;
    static constexpr std::size_t width = 16;
    static constexpr std::size_t run = 4;
    static constexpr Mask all = 0xFFFF;

    static Reg load(const std::uint8_t* in) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    }
    static void store(std::uint8_t* out, Reg v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    static Reg splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    static Reg marks(Reg v) {
        const Reg flow = _mm_cmpeq_epi8(_mm_or_si128(v, splat(0x02)), splat(0x13));
        return _mm_or_si128(flow, _mm_cmpeq_epi8(v, splat(ESCAPE)));
    }
    static Reg suspects(Reg v) {
        return _mm_cmpeq_epi8(_mm_and_si128(v, splat(SUSPECT_MASK)), splat(SUSPECT));
    }
    static Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
    // A mark at lane `width` stands in for none.
    static std::size_t first(Mask mask) {
        return static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << width));
    }
    static Mask mask(Reg marks) { return static_cast<Mask>(_mm_movemask_epi8(marks)); }

    static void store_pairs(std::uint8_t* out, Reg v) {
        // As code_of, lane by lane; the 16-bit shifts move bits across lanes only where the
        // masks drop them.
        const Reg one = splat(1);
        const Reg codes =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1), one),
                         _mm_and_si128(_mm_cmpeq_epi8(v, splat(ESCAPE)), splat(ESCAPE)));
        const Reg escapes = splat(ESCAPE);
        store(out, _mm_unpacklo_epi8(escapes, codes));
        store(out + 16, _mm_unpackhi_epi8(escapes, codes));
    }
};

} // namespace

std::size_t sse2(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    return encode<Sse2>(in, size, out);
}

} // namespace tromvel::kernels
