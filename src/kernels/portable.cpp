// SPDX-License-Identifier: MIT
// Eight lanes in a 64-bit word, for any processor.
#include "kernels/vector_codec.hpp"

namespace tromvel::kernels {
namespace {

constexpr std::uint64_t lanes(std::uint8_t byte) {
    return 0x0101010101010101U * byte;
}

struct Word {
    using Reg = std::uint64_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t width = 8;
    static constexpr std::size_t run = 8;
    static constexpr std::size_t block = 8;
    static constexpr Mask all = lanes(1);

    // Lane 0 is the first byte in memory and the lowest in the word, whatever the byte order.
    static Reg load(const std::uint8_t* in) {
        Reg v;
        std::memcpy(&v, in, sizeof v);
        return little() ? v : __builtin_bswap64(v);
    }
    static void store(std::uint8_t* out, Reg v) {
        v = little() ? v : __builtin_bswap64(v);
        std::memcpy(out, &v, sizeof v);
    }

    // 0x80 in each lane equal to 0x11, 0x13 or 0x1B. Lane by lane, ((x & 0x7F) + 0x7F) | x has
    // its top bit clear only where x is zero, and no lane's sum carries into the next; the
    // simpler (x - 0x01..) & ~x & 0x80.. would also mark lanes above a true zero. x is
    // (v | 0x02) ^ 0x13 for DC1 and DC3, since 0x11 | 0x02 and 0x13 | 0x02 are 0x13 and no other
    // byte with bit 1 set is; and v ^ 0x1B for ESC.
    Reg marks(Reg v) const {
        const Reg low7 = lanes(0x7F);
        const Reg flow = (v | lanes(0x02)) ^ lanes(0x13);
        const Reg escape = v ^ lanes(ESC);
        const Reg flow_set = ((flow & low7) + low7) | flow;
        const Reg escape_set = ((escape & low7) + low7) | escape;
        return ~(flow_set & escape_set) & lanes(0x80);
    }
    // Here the simpler zero test will do: it marks a lane above a true zero, never without one.
    Reg suspects(Reg v) const {
        const Reg x = (v & lanes(SUSPECT_MASK)) ^ lanes(SUSPECT);
        return (x - lanes(1)) & ~x & lanes(0x80);
    }
    static Reg either(Reg a, Reg b) { return a | b; }
    static Mask mask(Reg marks) { return marks >> 7; }
    // Gathers each word's marks, at bits 7, 15, ... 63, into its top byte in lane order: every
    // partial product of the multiplication lands on a bit of its own, so none carries.
    static std::uint64_t block_mask(const Reg (&marks)[block]) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < block; ++i) {
            bits |= (marks[i] * 0x0002040810204081U >> 56) << (8 * i);
        }
        return bits;
    }
    // Marks sit at bit 8 * lane; one at bit 63 gives lane 8 for none and leaves the others.
    static std::size_t first(Mask mask) {
        return (static_cast<std::size_t>(__builtin_ctzll(mask | std::uint64_t{1} << 63)) + 1) / 8;
    }

    // Spreads the four lanes of a 32-bit value to the even lanes of a word.
    static Reg spread(Reg x) {
        x = (x | x << 16) & 0x0000FFFF0000FFFFU;
        return (x | x << 8) & 0x00FF00FF00FF00FFU;
    }

    void store_pairs(std::uint8_t* out, Reg v) const {
        // Per lane as in code_of; the shifts cross lanes only into bits that the masks drop.
        const Reg codes = ((v >> 1) & lanes(1)) | ((v >> 3) & lanes(1)) * ESC;
        const Reg escapes = 0x001B001B001B001BU;
        store(out, escapes | spread(codes & 0xFFFFFFFFU) << 8);
        store(out + 8, escapes | spread(codes >> 32) << 8);
    }

    static constexpr bool little() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }
};

// Word with what the decoder needs besides.
struct WordDecoder : Word {
    // 0x80 in each lane that is zero, as in marks.
    static Reg zeros(Reg x) {
        const Reg low7 = lanes(0x7F);
        return ~(((x & low7) + low7) | x) & lanes(0x80);
    }
    // As in marks.
    Reg flows(Reg v) const { return zeros((v | lanes(0x02)) ^ lanes(0x13)); }
    Reg escapes(Reg v) const { return zeros(v ^ lanes(ESC)); }

    // 0x8000 in each 16-bit lane that is not zero, as zeros does for bytes.
    static Reg nonzero16(Reg x) {
        const Reg low15 = 0x7FFF7FFF7FFF7FFFU;
        return (((x & low15) + low15) | x) & ~low15;
    }
    // 0x1B 0x00 and 0x1B 0x01 are 0x001B once bit 8 is cleared, and no other pair is.
    static bool pairs(const Reg (&v)[block]) {
        Reg bad = 0;
        for (const Reg x : v) {
            bad |= nonzero16((x & 0xFEFFFEFFFEFFFEFFU) ^ 0x001B001B001B001BU) &
                   nonzero16(x ^ 0x1B1B1B1B1B1B1B1BU);
        }
        return bad == 0;
    }

    // Packs the four even lanes of a word into its low 32 bits.
    static Reg gather(Reg x) {
        x = (x | x >> 8) & 0x0000FFFF0000FFFFU;
        return (x | x >> 16) & 0xFFFFFFFFU;
    }
    void store_codes(std::uint8_t* out, const Reg (&v)[block]) const {
        for (std::size_t i = 0; i < block; i += 2) {
            Reg decoded[2];
            for (std::size_t j = 0; j < 2; ++j) {
                // The codes, in the even lanes; then as decoded_code, lane by lane.
                const Reg code = v[i + j] >> 8 & 0x00FF00FF00FF00FFU;
                decoded[j] = gather(code | 0x0011001100110011U | (code & lanes(1)) << 1);
            }
            store(out + 4 * i, decoded[0] | decoded[1] << 32);
        }
    }
};

static_assert(EncodeLanes<Word> && DecodeLanes<WordDecoder>);

} // namespace

extern constinit const Codec PORTABLE = VectorCodec<Word, WordDecoder>::CODEC;

} // namespace tromvel::kernels
