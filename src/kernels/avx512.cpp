// SPDX-License-Identifier: MIT
// Sixty-four lanes, AVX-512 with VBMI and VBMI2: a block is one vector, escaped with byte
// permutes and packed with byte compression, so the loops are this file's own rather than those
// of vector_encode.hpp and vector_decode.hpp, whose blocks are groups of 8. This file alone is
// compiled for it; it runs only where the processor has it and the system enables it. Like
// those headers, it uses no inline function from elsewhere whose out-of-line copy the linker
// could pick for other callers.
#include "kernels/kernel.hpp"
#include "kernels/vector_decode.hpp"
#include "kernels/vector_encode.hpp"

#include <immintrin.h>

namespace tromvel::kernels {
namespace {

using Reg = __m512i;

constexpr std::size_t RUN = 256;

// A table of 64 bytes, made at compile time, so that a call only loads it.
struct Table64 {
    alignas(64) std::uint8_t bytes[64];
};
// For the byte shuffle: the 16 bytes in each 128-bit lane.
constexpr Table64 repeated(const std::uint8_t (&bytes)[16]) {
    Table64 table{};
    for (std::size_t i = 0; i < 64; ++i) {
        table.bytes[i] = bytes[i % 16];
    }
    return table;
}
// For the two-source permute: lane i takes byte first + step * i of the 128 of both sources.
constexpr Table64 picks(std::size_t first, std::size_t step) {
    Table64 table{};
    for (std::size_t i = 0; i < 64; ++i) {
        table.bytes[i] = static_cast<std::uint8_t>(first + step * i);
    }
    return table;
}
// Byte i of the first source, then byte i of the second, for i from `from`.
constexpr Table64 interleaved(std::size_t from) {
    Table64 table{};
    for (std::size_t i = 0; i < 32; ++i) {
        table.bytes[2 * i] = static_cast<std::uint8_t>(from + i);
        table.bytes[2 * i + 1] = static_cast<std::uint8_t>(64 + from + i);
    }
    return table;
}

constexpr Table64 SPECIALS_64 = repeated(SPECIAL_OF_NIBBLE);
constexpr Table64 CODES_64 = repeated(CODE_OF_NIBBLE);
constexpr Table64 CODE_OF_LOW_NIBBLE_64 = repeated(CODE_OF_LOW_NIBBLE);
constexpr Table64 DECODED_OF_LOW_NIBBLE_64 = repeated(DECODED_OF_LOW_NIBBLE);
constexpr Table64 LOW_PAIRS = interleaved(0);
constexpr Table64 HIGH_PAIRS = interleaved(32);
constexpr Table64 ODD_OF_TWO = picks(1, 2);
// The top bit of each odd lane, a code's place in the pairs.
constexpr Table64 CODE_TOPS = [] {
    Table64 table{};
    for (std::size_t i = 1; i < 64; i += 2) {
        table.bytes[i] = 0x80;
    }
    return table;
}();

Reg load(const std::uint8_t* in) {
    return _mm512_loadu_si512(in);
}
Reg load(const Table64& table) {
    return _mm512_load_si512(table.bytes);
}
void store(std::uint8_t* out, Reg v) {
    _mm512_storeu_si512(out, v);
}
Reg splat(std::uint8_t byte) {
    return _mm512_set1_epi8(static_cast<char>(byte));
}
// The lowest `bytes` bits set, for any count up to 64.
std::uint64_t first_bytes(std::size_t bytes) {
    return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(bytes));
}
std::size_t count(std::uint64_t mask) {
    return static_cast<std::size_t>(__builtin_popcountll(mask));
}

// Each block is its 64 bytes made into pairs, each byte then its code, 32 bytes of input to
// each half: a special byte's pair is 0x1B and its code, and the code of any other byte, 0x80
// in place of one, is dropped by compression. The lookups, the permutes' patterns and the
// constants are made once a call, and stay in registers.
struct Escaping {
    Reg specials = load(SPECIALS_64);
    Reg codes = load(CODES_64);
    Reg escape = splat(ESC);
    Reg no_code = splat(0x80);
    Reg low_pairs = load(LOW_PAIRS);
    Reg high_pairs = load(HIGH_PAIRS);
    Reg code_tops = load(CODE_TOPS);

    // Exactly the lanes that hold 0x11, 0x13 or 0x1B; a byte with its top bit set looks up
    // zero, which it is not.
    std::uint64_t marks(Reg v) const {
        return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(specials, v), v);
    }

    struct Pairs {
        Reg low;
        Reg high;
    };
    Pairs pairs(Reg v, std::uint64_t special) const {
        const Reg bytes = _mm512_mask_mov_epi8(v, special, escape);
        const Reg code = _mm512_mask_shuffle_epi8(no_code, special, codes, v);
        return {_mm512_permutex2var_epi8(bytes, low_pairs, code),
                _mm512_permutex2var_epi8(bytes, high_pairs, code)};
    }
    // Every byte of the pairs, and the codes that are not 0x80: found in the vectors, so that
    // the mask goes to the compression without a move from a general register.
    Reg kept(Reg pairs) const {
        return _mm512_maskz_compress_epi8(_mm512_testn_epi8_mask(pairs, code_tops), pairs);
    }

    // Writes the block v, whose special bytes are `special`, within out[0, 128), and returns
    // the end. The second half's store overwrites what the first stored past its own end.
    std::uint8_t* block(Reg v, std::uint64_t special, std::uint8_t* out) const {
        const Pairs both = pairs(v, special);
        if (special == ~std::uint64_t{0}) {
            store(out, both.low);
            store(out + 64, both.high);
            return out + 128;
        }
        store(out, kept(both.low));
        out += 32 + count(special & 0xFFFFFFFFU);
        store(out, kept(both.high));
        return out + 32 + count(special >> 32);
    }

    // The last `left` bytes, fewer than 64, with stores of no more than their output. The
    // load reads only those; the lanes past them are zeros, which are not special.
    std::uint8_t* tail(const std::uint8_t* in, std::size_t left, std::uint8_t* out) const {
        const Reg v = _mm512_maskz_loadu_epi8(first_bytes(left), in);
        const std::uint64_t special = marks(v);
        const Pairs both = pairs(v, special);
        const std::size_t size = left + count(special);
        const std::size_t first = 32 + count(special & 0xFFFFFFFFU);
        _mm512_mask_storeu_epi8(out, first_bytes(size), kept(both.low));
        if (size > first) {
            _mm512_mask_storeu_epi8(out + first, first_bytes(size - first), kept(both.high));
        }
        return out + size;
    }
};

// A block writes within twice its input's end, as the output does, and reads its own bytes.
std::size_t encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    const Escaping encoder;
    std::uint8_t* end = out;
    std::size_t done = 0;
    // Runs free of special bytes are found by the blocks' own marks, which the blocks then
    // take if the run has any.
    for (; done + RUN <= size; done += RUN) {
        Reg v[4];
        std::uint64_t special[4];
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i) {
            v[i] = load(in + done + 64 * i);
            special[i] = encoder.marks(v[i]);
        }
        if ((special[0] | special[1] | special[2] | special[3]) == 0) {
#pragma GCC unroll 4
            for (std::size_t i = 0; i < 4; ++i) {
                store(end + 64 * i, v[i]);
            }
            end += RUN;
            continue;
        }
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i) {
            end = encoder.block(v[i], special[i], end);
        }
    }
    for (; done + 64 <= size; done += 64) {
        const Reg v = load(in + done);
        end = encoder.block(v, encoder.marks(v), end);
    }
    if (done < size) {
        end = encoder.tail(in + done, size - done, end);
    }
    return static_cast<std::size_t>(end - out);
}

// A block of the stream: its bytes, and the masks of its 0x1B bytes, of its bytes that are
// valid codes, and of its 0x11 and 0x13 bytes.
// A block of the stream: its bytes, and the masks of its 0x1B bytes, of its bytes that are
// valid codes, and of its 0x11 and 0x13 bytes. The escapes' mask goes to general registers,
// where their starts are found; the others stay in mask registers, tested there.
struct StreamBlock {
    Reg v;
    std::uint64_t escape;
    __mmask64 valid;
    __mmask64 flows;
};

// A block decoded: its bytes packed, and where its escapes start.
struct Unescaped {
    Reg packed;
    std::uint64_t starts;
    bool damaged;
};

// The stream's runs free of special bytes.
struct Runs {
    Reg suspect_mask = splat(SUSPECT_MASK);
    Reg suspect = splat(SUSPECT);

    // Whether none of the RUN bytes in a, b, c and d is 0x11, 0x13 or 0x1B, by a test that
    // lets those through and 0x19 too: such a byte is one whose (byte ^ SUSPECT) & SUSPECT_MASK
    // is zero, the least there is, so one compare of the four vectors' least bytes finds it.
    // Registers, not an array, which would cost the call a stack frame of its own.
    bool clean(Reg a, Reg b, Reg c, Reg d) const {
        // The ternary logic function (x ^ y) & z.
        constexpr int XOR_AND = 0x28;
        const auto off = [&](Reg v) {
            return _mm512_ternarylogic_epi32(v, suspect, suspect_mask, XOR_AND);
        };
        const Reg least =
            _mm512_min_epu8(_mm512_min_epu8(off(a), off(b)), _mm512_min_epu8(off(c), off(d)));
        return _mm512_test_epi8_mask(least, least) == ~std::uint64_t{0};
    }
};

struct Unescaping : Runs {
    Reg escape = splat(ESC);
    Reg two = splat(0x02);
    Reg flow_code = splat(DC3);
    Reg code_of = load(CODE_OF_LOW_NIBBLE_64);
    Reg decoded_of = load(DECODED_OF_LOW_NIBBLE_64);
    Reg odd_of_two = load(ODD_OF_TWO);

    StreamBlock sort(Reg v) const {
        // 0x11 | 0x02 and 0x13 | 0x02 are 0x13, and no other byte with bit 1 set is.
        return {v, _mm512_cmpeq_epi8_mask(v, escape),
                _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(code_of, v), v),
                _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, two), flow_code)};
    }
    // Escapes alone, each a 0x1B and a code, with none begun before.
    static bool pairs(const StreamBlock& sorted) {
        return (sorted.escape & EVEN_BYTES) == EVEN_BYTES &&
               _kortestc_mask64_u8(sorted.valid, EVEN_BYTES) != 0;
    }
    // The 64 bytes that two blocks of pairs decode to.
    void store_pairs(std::uint8_t* out, Reg a, Reg b) const {
        store(out, _mm512_permutex2var_epi8(_mm512_shuffle_epi8(decoded_of, a), odd_of_two,
                                            _mm512_shuffle_epi8(decoded_of, b)));
    }
    // The lanes of v that are as in a block of pairs: a 0x1B in each even lane, a valid code
    // in each odd one. Cheaper than sorting, once pairs have begun.
    __mmask64 as_pairs(Reg v) const {
        return _mm512_cmpeq_epi8_mask(
            v, _mm512_mask_mov_epi8(_mm512_shuffle_epi8(code_of, v), EVEN_BYTES, escape));
    }
    // Blocks of pairs from `done`, two at a time, for as long as they last.
    void pair_blocks(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t& done,
                     std::size_t& end) const {
        for (; done + 128 <= size; done += 128, end += 64) {
            const Reg a = load(in + done);
            const Reg b = load(in + done + 64);
            const __mmask64 both = _kand_mask64(as_pairs(a), as_pairs(b));
            if (_kortestc_mask64_u8(both, both) == 0) {
                break;
            }
            store_pairs(out + end, a, b);
        }
    }

    // The block decoded, with `in_escape` (0 or 1) saying that its first byte is an escape's code,
    // or damaged, where it holds damage or might. Past the bytes of a last block, zeros start
    // no escape, and the code they give one whose 0x1B is the last byte left is valid.
    //
    // The escapes' starts are found for either value of `in_escape`, and then one is picked by a
    // branch, which the processor predicts: nothing waits for the block before.
    Unescaped unescape(const StreamBlock& sorted, std::uint64_t in_escape) const {
        const std::uint64_t closed_starts = escape_starts(sorted.escape);
        const std::uint64_t escaped_starts = escape_starts(sorted.escape & ~std::uint64_t{1});
        const std::uint64_t starts = in_escape != 0 ? escaped_starts : closed_starts;
        // The code of an escape whose 0x1B is the block's last byte is the next block's.
        const __mmask64 codes = starts << 1 | in_escape;
        const bool damaged =
            _kortestz_mask64_u8(_kandn_mask64(sorted.valid, codes), sorted.flows) == 0;
        const Reg decoded = _mm512_mask_shuffle_epi8(sorted.v, codes, decoded_of, sorted.v);
        return {_mm512_maskz_compress_epi8(~starts, decoded), starts, damaged};
    }
    // Decodes the block into out[end, end + 64), or returns false, having written nothing to
    // keep, where it holds damage.
    bool block(const StreamBlock& sorted, std::uint64_t& in_escape, std::uint8_t* out,
               std::size_t& end) const {
        const Unescaped block = unescape(sorted, in_escape);
        if (block.damaged) {
            return false;
        }
        store(out + end, block.packed);
        end += 64 - count(block.starts);
        in_escape = block.starts >> 63;
        return true;
    }
};

// Blocks from `done` (Progress, from vector_decode.hpp) to the end of the input or to a run
// free of special bytes; not intact at
// a block that holds damage, or might, with `done`, `end` and `in_escape` at its start. Apart from
// decode, so that text, which seldom comes here, does not pay for the constants that the blocks
// keep in registers. Output never runs ahead of input, so a block's store stays within
// out[0, size) too.
[[gnu::noinline]] Progress decode_blocks(const std::uint8_t* in, std::size_t size,
                                         std::uint8_t* out, Progress at) {
    const Unescaping lanes;
    std::size_t done = at.done;
    std::size_t end = at.end;
    std::uint64_t in_escape = at.in_escape;
    for (;;) {
        // Blocks two at a time, for RUN bytes before the next test for a run, or for as long
        // as both are escapes alone.
        for (std::size_t budget = RUN; budget != 0 && done + 128 <= size;) {
            const StreamBlock a = lanes.sort(load(in + done));
            const StreamBlock b = lanes.sort(load(in + done + 64));
            if (in_escape == 0 && Unescaping::pairs(a) && Unescaping::pairs(b)) {
                lanes.store_pairs(out + end, a.v, b.v);
                done += 128;
                end += 64;
                lanes.pair_blocks(in, size, out, done, end);
                continue;
            }
            if (!lanes.block(a, in_escape, out, end)) {
                return {done, end, in_escape, false};
            }
            done += 64;
            if (!lanes.block(b, in_escape, out, end)) {
                return {done, end, in_escape, false};
            }
            done += 64;
            budget -= 128;
        }
        if (done + 128 > size) {
            break;
        }
        const std::uint8_t* const run = in + done;
        if (in_escape == 0 && done + RUN <= size &&
            lanes.clean(load(run), load(run + 64), load(run + 128), load(run + 192))) {
            return {done, end, in_escape, true};
        }
    }
    for (; done + 64 <= size; done += 64) {
        if (!lanes.block(lanes.sort(load(in + done)), in_escape, out, end)) {
            return {done, end, in_escape, false};
        }
    }
    if (done < size) {
        // The load reads only the bytes left, and the store writes only what they decode to.
        const std::size_t left = size - done;
        const Unescaped last = lanes.unescape(
            lanes.sort(_mm512_maskz_loadu_epi8(first_bytes(left), in + done)), in_escape);
        if (last.damaged) {
            return {done, end, in_escape, false};
        }
        const std::size_t got = left - count(last.starts);
        _mm512_mask_storeu_epi8(out + end, first_bytes(got), last.packed);
        end += got;
        // A 0x1B as the last byte left is an escape begun, its code the next call's.
        in_escape = (last.starts >> (left - 1)) & 1;
    }
    return {size, end, in_escape, true};
}

// The run at `in` stored at `out` if it is clean.
bool copy_run(const Runs& runs, const std::uint8_t* in, std::uint8_t* out) {
    const Reg a = load(in);
    const Reg b = load(in + 64);
    const Reg c = load(in + 128);
    const Reg d = load(in + 192);
    if (!runs.clean(a, b, c, d)) {
        return false;
    }
    store(out, a);
    store(out + 64, b);
    store(out + 128, c);
    store(out + 192, d);
    return true;
}

// As decode, from `done`, where `done` bytes have been decoded as themselves and a run free of
// special bytes, just tested, does not come next.
std::size_t decode_from(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out, std::size_t done) {
    const Runs runs;
    Progress at{done, done, decoder.in_escape != 0 ? std::uint64_t{1} : 0, true};
    do {
        at = decode_blocks(in, size, out, at);
        if (!at.intact) {
            // What the blocks do not take on trust goes to the C decoder from the block's
            // start.
            decoder.taken += at.done;
            decoder.in_escape = static_cast<std::uint8_t>(at.in_escape);
            return at.end + tromvel_decode(&decoder, in + at.done, size - at.done, out + at.end);
        }
        while (at.in_escape == 0 && at.done + RUN <= size &&
               copy_run(runs, in + at.done, out + at.end)) {
            at.done += RUN;
            at.end += RUN;
        }
    } while (at.done != size);
    decoder.taken += size;
    decoder.in_escape = static_cast<std::uint8_t>(at.in_escape);
    return at.end;
}

// The runs that a stream starts with, the whole of text, before anything else is set up.
std::size_t decode(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                   std::uint8_t* out) noexcept {
    if (decoder.status != TROMVEL_INTACT || size == 0) {
        return 0;
    }
    std::size_t done = 0;
    const Runs runs;
    if (decoder.in_escape == 0 && size >= RUN && copy_run(runs, in, out)) {
        // The runs after the first start at the input's next 64-byte boundary, so that their
        // loads are aligned, none of them across two cache lines.
        done = RUN - reinterpret_cast<std::uintptr_t>(in) % 64;
        while (done + RUN <= size && copy_run(runs, in + done, out + done)) {
            done += RUN;
        }
        // And the last run ends where the input does, over bytes that the runs before it
        // copied as they are.
        if (done != size && done + RUN > size &&
            copy_run(runs, in + size - RUN, out + size - RUN)) {
            done = size;
        }
        if (done == size) {
            decoder.taken += size;
            return size;
        }
    }
    return decode_from(decoder, in, size, out, done);
}

} // namespace

extern constinit const Codec AVX512{encode, decode};

} // namespace tromvel::kernels
