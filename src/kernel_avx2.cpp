// Thirty-two lanes, AVX2. This file alone is compiled for AVX2; it runs only where the
// processor says it has it.
#include "kernels.hpp"
#include "vector_kernel.hpp"

#include <immintrin.h>

namespace tromvel::kernels {
namespace {

struct Avx2 {
    using Reg = __m256i;
    using Mask = std::uint32_t;
    static constexpr std::size_t width = 32;
    static constexpr std::size_t run = 4;
    static constexpr Mask all = 0xFFFFFFFF;

    static Reg load(const std::uint8_t* in) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    }
    static void store(std::uint8_t* out, Reg v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
    static Reg splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    static Reg marks(Reg v) {
        const Reg flow = _mm256_cmpeq_epi8(_mm256_or_si256(v, splat(0x02)), splat(0x13));
        return _mm256_or_si256(flow, _mm256_cmpeq_epi8(v, splat(ESCAPE)));
    }
    static Reg suspects(Reg v) {
        return _mm256_cmpeq_epi8(_mm256_and_si256(v, splat(SUSPECT_MASK)), splat(SUSPECT));
    }
    static Reg either(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    // A mark at lane `width` stands in for none.
    static std::size_t first(Mask mask) {
        return static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << width));
    }
    static Mask mask(Reg marks) { return static_cast<Mask>(_mm256_movemask_epi8(marks)); }

    static void store_pairs(std::uint8_t* out, Reg v) {
        // As code_of, lane by lane; the 16-bit shifts move bits across lanes only where the
        // masks drop them.
        const Reg one = splat(1);
        const Reg codes =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 1), one),
                            _mm256_and_si256(_mm256_cmpeq_epi8(v, splat(ESCAPE)), splat(ESCAPE)));
        const Reg escapes = splat(ESCAPE);
        // The unpacks work within each 128-bit half: low holds pairs 0-7 and 16-23, high 8-15
        // and 24-31; the permutes put the halves back in order.
        const Reg low = _mm256_unpacklo_epi8(escapes, codes);
        const Reg high = _mm256_unpackhi_epi8(escapes, codes);
        store(out, _mm256_permute2x128_si256(low, high, 0x20));
        store(out + 32, _mm256_permute2x128_si256(low, high, 0x31));
    }
};

} // namespace

std::size_t avx2(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    return encode<Avx2>(in, size, out);
}

} // namespace tromvel::kernels
