// SPDX-License-Identifier: MIT
// The lane logic of the x86 vector kernels, written once over the few instructions that each
// kernel's vector type offers (X86Instructions, lanes.hpp); X86TableLanes adds the blocks
// through shuffle patterns, for a type that offers X86Shuffles too.
#pragma once

#include "kernels/vector_encode.hpp"

namespace tromvel::kernels {
// Unnamed on purpose, as in vector_encode.hpp.
namespace { // NOLINT(cert-dcl59-cpp)

template <X86Instructions I, std::size_t RUN = 4>
struct X86Lanes : I {
    using Reg = typename I::Reg;
    using Mask = std::uint32_t;
    static constexpr std::size_t run = RUN;
    static constexpr std::size_t block = 64 / I::width;
    static constexpr Mask all = static_cast<Mask>(~std::uint64_t{0} >> (64 - I::width));

    // Left to itself, the compiler makes these anew in every pass of the encoding loop, with
    // three instructions each; hidden from it once, they stay in registers.
    Reg two = I::splat(0x02);
    Reg flow_code = I::splat(0x13);
    Reg escape = I::splat(ESC);
    Reg suspect_mask = I::splat(SUSPECT_MASK);
    Reg suspect = I::splat(SUSPECT);
    Reg one = I::splat(1);
    X86Lanes() {
        asm(""
            : "+x"(two), "+x"(flow_code), "+x"(escape), "+x"(suspect_mask), "+x"(suspect),
              "+x"(one));
    }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    Reg marks(Reg v) const {
        const Reg flow = I::equal(I::either(v, two), flow_code);
        return I::either(flow, I::equal(v, escape));
    }
    Reg suspects(Reg v) const { return I::equal(I::both(v, suspect_mask), suspect); }
    static Mask mask(Reg marks) { return static_cast<Mask>(I::movemask(marks)); }
    static std::uint64_t block_mask(const Reg (&marks)[block]) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < block; ++i) {
            bits |= std::uint64_t{mask(marks[i])} << (i * I::width);
        }
        return bits;
    }
    // A mark at lane `width` stands in for none.
    static std::size_t first(Mask mask) {
        return static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << I::width));
    }

    void store_pairs(std::uint8_t* out, Reg v) const {
        // As code_of, lane by lane; the 16-bit shift moves bits across lanes only where the
        // mask drops them.
        const Reg codes =
            I::either(I::both(I::halve16(v), one), I::both(I::equal(v, escape), escape));
        I::store_interleaved(out, escape, codes);
    }
};

// Runs of 128 bytes: more vectors than that would not stay in registers.
template <X86Shuffles I>
struct X86TableLanes : X86Lanes<I, 128 / I::width> {
    using Reg = typename I::Reg;
    using Group = typename I::Group;
    static constexpr bool expands = true;

    Reg specials = I::table(SPECIAL_OF_NIBBLE);
    Reg codes = I::table(CODE_OF_NIBBLE);
    Reg to_escape = I::splat(TO_ESCAPE);
    X86TableLanes() { asm("" : "+x"(specials), "+x"(codes), "+x"(to_escape)); }

    // A byte with its top bit set looks up zero, which it is not; any other looks up the
    // special byte with its low four bits, or a byte without them.
    Reg marks(Reg v) const { return I::equal(I::lookup(specials, v), v); }
    // Where a block classified ahead leaves few registers, the marks are the test for a run:
    // as many instructions as the mask's test, and no constants of their own. With 16-byte
    // vectors the mask's test is faster.
    Reg suspects(Reg v) const {
        if constexpr (ClassifiesAhead<I>) {
            return marks(v);
        } else {
            return X86Lanes<I, 128 / I::width>::suspects(v);
        }
    }
    void store_pairs(std::uint8_t* out, Reg v) const {
        I::store_interleaved(out, this->escape, I::lookup(codes, v));
    }
    void split(Reg v, Reg marks, Group (&groups)[I::width / 8]) const {
        I::split(I::either(v, I::both(marks, to_escape)), I::lookup(codes, v), groups);
    }
};

} // namespace
} // namespace tromvel::kernels
