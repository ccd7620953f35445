// SPDX-License-Identifier: MIT
// The lane logic of the x86 vector kernels, written once over the few instructions that each
// kernel's vector type I supplies: Reg and width; load, store and splat; equal, either and both
// (byte compare, or, and); halve16 (each 16-bit lane shifted right by one); movemask; and
// store_interleaved(out, a, b), which stores a0 b0 a1 b1 ... for 2 * width bytes.
#pragma once

#include "vector_kernel.hpp"

namespace tromvel::kernels {
// Unnamed on purpose, as in vector_kernel.hpp.
namespace { // NOLINT(cert-dcl59-cpp)

template <class I>
struct X86Lanes : I {
    using Reg = typename I::Reg;
    using Mask = std::uint32_t;
    static constexpr std::size_t run = 4;
    static constexpr Mask all = static_cast<Mask>(~std::uint64_t{0} >> (64 - I::width));

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    static Reg marks(Reg v) {
        const Reg flow = I::equal(I::either(v, I::splat(0x02)), I::splat(0x13));
        return I::either(flow, I::equal(v, I::splat(ESCAPE)));
    }
    static Reg suspects(Reg v) {
        return I::equal(I::both(v, I::splat(SUSPECT_MASK)), I::splat(SUSPECT));
    }
    static Mask mask(Reg marks) { return static_cast<Mask>(I::movemask(marks)); }
    // A mark at lane `width` stands in for none.
    static std::size_t first(Mask mask) {
        return static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << I::width));
    }

    static void store_pairs(std::uint8_t* out, Reg v) {
        // As code_of, lane by lane; the 16-bit shift moves bits across lanes only where the
        // mask drops them.
        const Reg codes = I::either(I::both(I::halve16(v), I::splat(1)),
                                    I::both(I::equal(v, I::splat(ESCAPE)), I::splat(ESCAPE)));
        I::store_interleaved(out, I::splat(ESCAPE), codes);
    }
};

} // namespace
} // namespace tromvel::kernels
