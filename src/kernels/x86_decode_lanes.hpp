// SPDX-License-Identifier: MIT
// The x86 lanes with what the decoder needs besides, for a vector type that offers
// X86DecodeInstructions (lanes.hpp); X86CompactLanes adds the blocks through shuffle patterns,
// for one that offers X86Shuffles too.
#pragma once

#include "kernels/vector_decode.hpp"
#include "kernels/x86_lanes.hpp"

namespace tromvel::kernels {
// Unnamed on purpose, as in vector_encode.hpp.
namespace { // NOLINT(cert-dcl59-cpp)

template <X86DecodeInstructions I, std::size_t RUN = 4>
struct X86DecodeLanes : X86Lanes<I, RUN> {
    using Reg = typename I::Reg;
    using X86Lanes<I, RUN>::block;

    // As in X86Lanes: kept in registers. An escape in a 16-bit lane, its 0x1B first.
    Reg not_bit8 = I::splat16(0xFEFF);
    Reg low_code = I::splat16(0x001B);
    Reg escape_code = I::splat16(0x1B1B);
    X86DecodeLanes() { asm("" : "+x"(not_bit8), "+x"(low_code), "+x"(escape_code)); }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    Reg flows(Reg v) const { return I::equal(I::either(v, this->two), this->flow_code); }
    Reg escapes(Reg v) const { return I::equal(v, this->escape); }
    // 0x1B 0x00 and 0x1B 0x01 are 0x001B once bit 8 is cleared, and no other pair is.
    bool pairs(const Reg (&v)[block]) const {
        Reg valid =
            I::either(I::equal16(I::both(v[0], not_bit8), low_code), I::equal16(v[0], escape_code));
        for (std::size_t i = 1; i < block; ++i) {
            valid = I::both(valid, I::either(I::equal16(I::both(v[i], not_bit8), low_code),
                                             I::equal16(v[i], escape_code)));
        }
        return X86Lanes<I, RUN>::mask(valid) == X86Lanes<I, RUN>::all;
    }
    void store_codes(std::uint8_t* out, const Reg (&v)[block]) const {
        for (std::size_t i = 0; i < block; i += 2) {
            // As decoded_code, lane by lane; SUSPECT is 0x11.
            const Reg code = I::odd_bytes(v[i], v[i + 1]);
            const Reg flow = I::both(I::equal(code, this->one), this->two);
            I::store(out + i / 2 * I::width, I::either(I::either(code, this->suspect), flow));
        }
    }
};

// Runs of 128 bytes, as in X86TableLanes.
template <class I>
requires X86DecodeInstructions<I> && X86Shuffles<I>
struct X86CompactLanes : X86DecodeLanes<I, 128 / I::width> {
    using Reg = typename I::Reg;
    using Group = typename I::Group;
    static constexpr bool compacts = true;

    // Loaded where they are used, unlike the constants above: kept in registers, they would
    // cost every call, and one on text most, that needs none of them.
    static Reg valid_codes(Reg v) {
        return I::equal(I::lookup(I::table(CODE_OF_LOW_NIBBLE), v), v);
    }
    static void decoded_groups(Reg v, Group (&groups)[I::width / 8]) {
        I::split(v, I::lookup(I::table(DECODED_OF_LOW_NIBBLE), v), groups);
    }
    // The codes, which pairs has checked, decoded by the same shuffle: one instruction.
    static void store_codes(std::uint8_t* out,
                            const Reg (&v)[X86DecodeLanes<I, 128 / I::width>::block]) {
        const Reg decoded = I::table(DECODED_OF_LOW_NIBBLE);
        for (std::size_t i = 0; i < X86DecodeLanes<I, 128 / I::width>::block; i += 2) {
            I::store(out + i / 2 * I::width, I::lookup(decoded, I::odd_bytes(v[i], v[i + 1])));
        }
    }
};

} // namespace
} // namespace tromvel::kernels
