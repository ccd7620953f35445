// SPDX-License-Identifier: MIT
// Sixteen lanes, NEON: every AArch64 processor has it. Its table lookup does what x86's byte
// shuffle does, so the blocks go through the shuffle patterns.
#include "kernels/vector_codec.hpp"

#include <arm_neon.h>

namespace tromvel::kernels {
namespace {

struct Neon {
    using Reg = uint8x16_t;
    using Mask = std::uint64_t;
    using Group = uint8x16_t;
    static constexpr bool expands = true;
    static constexpr std::size_t width = 16;
    static constexpr std::size_t run = 4;
    static constexpr std::size_t block = 4;
    static constexpr Mask all = 0x1111111111111111U;

    static Reg load(const std::uint8_t* in) { return vld1q_u8(in); }
    static void store(std::uint8_t* out, Reg v) { vst1q_u8(out, v); }

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    Reg marks(Reg v) const {
        const Reg flow = vceqq_u8(vorrq_u8(v, vdupq_n_u8(0x02)), vdupq_n_u8(0x13));
        return vorrq_u8(flow, vceqq_u8(v, vdupq_n_u8(ESC)));
    }
    Reg suspects(Reg v) const {
        return vceqq_u8(vandq_u8(v, vdupq_n_u8(SUSPECT_MASK)), vdupq_n_u8(SUSPECT));
    }
    static Reg either(Reg a, Reg b) { return vorrq_u8(a, b); }
    // NEON has no movemask. Shifting each 16-bit lane right by 4 and narrowing it to 8 bits
    // leaves a nibble for each byte lane, all ones where the lane is marked; one bit of each
    // nibble is kept, so that clearing the lowest set bit moves on to the next lane.
    static Mask mask(Reg marks) {
        const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(marks), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & all;
    }
    // Each lane's mark weighted by its bit in a byte, 1 to 128, then pairwise sums, three
    // times over: the four vectors' 64 lanes add up to 64 bits in order, no sum above 255.
    static std::uint64_t block_mask(const Reg (&marks)[block]) {
        const Reg weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201U));
        const Reg pairs01 = vpaddq_u8(vandq_u8(marks[0], weights), vandq_u8(marks[1], weights));
        const Reg pairs23 = vpaddq_u8(vandq_u8(marks[2], weights), vandq_u8(marks[3], weights));
        const Reg quads = vpaddq_u8(pairs01, pairs23);
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
    }
    // Marks sit at bit 4 * lane; one at bit 63 gives lane 16 for none and leaves the others.
    static std::size_t first(Mask mask) {
        return (static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << 63)) + 1) / 4;
    }

    void store_pairs(std::uint8_t* out, Reg v) const {
        // As code_of, lane by lane.
        const Reg codes = vorrq_u8(vandq_u8(vshrq_n_u8(v, 1), vdupq_n_u8(1)),
                                   vandq_u8(vceqq_u8(v, vdupq_n_u8(ESC)), vdupq_n_u8(ESC)));
        vst2q_u8(out, (uint8x16x2_t{{vdupq_n_u8(ESC), codes}}));
    }

    void split(Reg v, Reg marks, Group (&groups)[2]) const {
        const Reg bytes = vorrq_u8(v, vandq_u8(marks, vdupq_n_u8(TO_ESCAPE)));
        const Reg codes = vqtbl1q_u8(vld1q_u8(CODE_OF_NIBBLE), vandq_u8(v, vdupq_n_u8(0x0F)));
        groups[0] = vcombine_u8(vget_low_u8(bytes), vget_low_u8(codes));
        groups[1] = vcombine_u8(vget_high_u8(bytes), vget_high_u8(codes));
    }
    // A lane index of 16 or more, as 0x80 is, reads as zero.
    static void expand(std::uint8_t* out, Group group, const std::uint8_t* pattern) {
        vst1q_u8(out, vqtbl1q_u8(group, vld1q_u8(pattern)));
    }
};

struct NeonDecoder : Neon {
    static constexpr bool compacts = true;

    // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
    Reg flows(Reg v) const { return vceqq_u8(vorrq_u8(v, vdupq_n_u8(0x02)), vdupq_n_u8(0x13)); }
    Reg escapes(Reg v) const { return vceqq_u8(v, vdupq_n_u8(ESC)); }
    // 0x1B 0x00 and 0x1B 0x01 are 0x001B once bit 8 is cleared, and no other pair is.
    static bool pairs(const Reg (&v)[block]) {
        uint16x8_t all = vdupq_n_u16(0xFFFF);
        for (const Reg x : v) {
            const uint16x8_t pair = vreinterpretq_u16_u8(x);
            all = vandq_u16(
                all, vorrq_u16(vceqq_u16(vandq_u16(pair, vdupq_n_u16(0xFEFF)), vdupq_n_u16(0x001B)),
                               vceqq_u16(pair, vdupq_n_u16(0x1B1B))));
        }
        return vminvq_u16(all) == 0xFFFF;
    }
    // As for x86's shuffle, but a lane index of 16 or more reads zero: so by the low four bits.
    static Reg valid_codes(Reg v) {
        return vceqq_u8(vqtbl1q_u8(vld1q_u8(CODE_OF_LOW_NIBBLE), vandq_u8(v, vdupq_n_u8(0x0F))), v);
    }
    static void decoded_groups(Reg v, Group (&groups)[2]) {
        const Reg decoded =
            vqtbl1q_u8(vld1q_u8(DECODED_OF_LOW_NIBBLE), vandq_u8(v, vdupq_n_u8(0x0F)));
        groups[0] = vcombine_u8(vget_low_u8(v), vget_low_u8(decoded));
        groups[1] = vcombine_u8(vget_high_u8(v), vget_high_u8(decoded));
    }
    void store_codes(std::uint8_t* out, const Reg (&v)[block]) const {
        for (std::size_t i = 0; i < block; i += 2) {
            // As decoded_code, lane by lane.
            const Reg code = vuzp2q_u8(v[i], v[i + 1]);
            const Reg flow = vandq_u8(vceqq_u8(code, vdupq_n_u8(1)), vdupq_n_u8(2));
            vst1q_u8(out + i / 2 * width, vorrq_u8(vorrq_u8(code, vdupq_n_u8(0x11)), flow));
        }
    }
};

static_assert(EncodeLanes<Neon> && DecodeLanes<NeonDecoder>);

} // namespace

extern constinit const Codec NEON = VectorCodec<Neon, NeonDecoder>::CODEC;

} // namespace tromvel::kernels
