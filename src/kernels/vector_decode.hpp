// SPDX-License-Identifier: MIT
// The decoder written once over the width of a vector, for a lane type that models DecodeLanes
// (lanes.hpp).
//
// Whatever a block does not take on trust goes to the C decoder, from the block's start: it
// alone says what damage is and where, so every kernel gives the same verdict as it does.
#pragma once

#include "kernels/vector_encode.hpp"

#include <tromvel/decode.h>

namespace tromvel::kernels {
// Unnamed on purpose, as in vector_encode.hpp.
namespace { // NOLINT(cert-dcl59-cpp)

constexpr std::uint64_t EVEN_BYTES = 0x5555555555555555U;
// A block reads this many bytes from its start.
constexpr std::size_t BLOCK_READ = 129;

// 0x00 -> 0x11, 0x01 -> 0x13, 0x1B -> 0x1B; what it gives for any other byte is never kept.
constexpr std::uint8_t decoded_code(std::uint8_t code) {
    return static_cast<std::uint8_t>(code | 0x11 | (code & 1) << 1);
}

// For each byte after a 0x1B: the byte decoded, and NO_CODE if it is no escape's code.
constexpr std::uint16_t NO_CODE = 0x100;
struct CodeTable {
    std::uint16_t decoded[256];
};
constexpr CodeTable code_table() {
    CodeTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool code = byte <= 0x01 || byte == ESC;
        table.decoded[byte] = code ? decoded_code(static_cast<std::uint8_t>(byte)) : NO_CODE;
    }
    return table;
}
constexpr CodeTable CODES = code_table();

struct Decoded {
    std::size_t written;
    // The block holds so many escapes that the next is unlikely to begin a run.
    bool dense;
    // The block is 32 escapes, each a 0x1B and its code.
    bool pairs;
    // 1 if the block's last byte is the 0x1B of an escape, whose code comes next.
    std::uint64_t in_escape;
    bool damaged;
};

// Where each escape starts among the 0x1B bytes marked in `escape`, none of them an escape's
// code: in a run of them, the first, the third, and so on. Adding a run's lowest bit to the run
// clears it and carries just past it, into a byte that is no 0x1B: so the runs that begin on an
// even byte are the bits that the sum clears.
constexpr std::uint64_t escape_starts(std::uint64_t escape) {
    const std::uint64_t run_starts = escape & ~(escape << 1);
    const std::uint64_t even_runs = escape & ~(escape + (run_starts & EVEN_BYTES));
    return (even_runs & EVEN_BYTES) | (escape & ~even_runs & ~EVEN_BYTES);
}

// The byte of a block that the lowest bit of `mask` stands for, or 64 for none.
constexpr std::size_t first_start(std::uint64_t mask) {
    return mask == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(mask));
}

// Stores the 64 bytes after an escape's 0x1B at `to`, its code decoded in place of the first,
// and returns what CODES gives for the code.
template <class V>
[[gnu::always_inline]] inline std::uint16_t unescape(const std::uint8_t* escape, std::uint8_t* to) {
    for (std::size_t i = 0; i < V::block; ++i) {
        V::store(to + i * V::width, V::load(escape + 1 + i * V::width));
    }
    const std::uint16_t decoded = CODES.decoded[escape[1]];
    *to = static_cast<std::uint8_t>(decoded);
    return decoded;
}

// Whether the block `v`, whole and with no escape begun before it, is escapes alone, each a
// 0x1B and its code; if it is, stores the 32 bytes it decodes to.
template <class V>
[[gnu::always_inline]] inline bool
store_if_pairs(const V& lanes, const typename V::Reg (&v)[V::block], std::uint64_t escape,
               std::size_t limit, std::uint64_t in_escape, std::uint8_t* out) {
    // A 0x1B on every even byte starts every escape there.
    if (in_escape == 0 && limit == 64 && (escape & EVEN_BYTES) == EVEN_BYTES && lanes.pairs(v)) {
        lanes.store_codes(out, v);
        return true;
    }
    return false;
}

// Decodes the first `limit` (1 to 64) of the 64 bytes at `in` into `out`; `in_escape` (0 or 1) says
// that the first is the code of an escape begun before. Reads in[0, BLOCK_READ), zeros past
// `limit` if it is less than 64, and writes within out[0, 128). A block that holds damage, or
// might, says so, and what it wrote is not to be kept.
//
// As the encoder's blocks, backwards: the block is stored whole, and the bytes after each
// escape's 0x1B are then stored from the place of its decoded byte, over whatever the stores
// before put there. One escape or none takes no branch: "none" is one at byte 64, past the
// block's output, which the output that follows overwrites. So is the decoded byte of an
// escape whose 0x1B is the block's last: the next block stores it in its first place.
template <class V>
[[gnu::always_inline]] inline Decoded decode_block(const V& lanes, const std::uint8_t* in,
                                                   std::size_t limit, std::uint64_t in_escape,
                                                   std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    typename V::Reg v[V::block];
    Marks<V> escapes[V::block];
    Marks<V> flows = {};
    for (std::size_t i = 0; i < V::block; ++i) {
        v[i] = V::load(in + i * W);
        V::store(out + i * W, v[i]);
        escapes[i] = lanes.escapes(v[i]);
        flows = i == 0 ? lanes.flows(v[i]) : V::either(flows, lanes.flows(v[i]));
    }
    const std::uint64_t escape = V::block_mask(escapes);
    if (store_if_pairs(lanes, v, escape, limit, in_escape, out)) {
        return {32, true, true, 0, false};
    }
    const bool flow = V::mask(flows) != 0;
    const std::uint64_t starts = escape_starts(escape & ~in_escape);
    std::size_t codes = 0;
    if (in_escape != 0) {
        // The escapes, at two bytes or more from each other, never store at byte 0.
        codes = CODES.decoded[in[0]];
        *out = static_cast<std::uint8_t>(codes);
    }
    // The code of an escape whose 0x1B is the last byte of the limit is checked here too, where
    // it is in the block, and again by the next; "none" reads a byte that is no code.
    // Arithmetic, not a choice, which the compiler would make a branch of.
    const std::size_t none = starts == 0 ? 1 : 0;
    const std::size_t first =
        static_cast<std::size_t>(__builtin_ctzll(starts | std::uint64_t{1} << 63)) + none;
    codes |= unescape<V>(in + first, out + first) & (none - 1);
    std::size_t k = 1 - none;
    for (std::uint64_t left = starts & (starts - 1); left != 0; left &= left - 1) {
        const std::size_t at = first_start(left);
        codes |= unescape<V>(in + at, out + at - k);
        ++k;
    }
    // A 0x11 or 0x13 anywhere, or an escape's code that is not one.
    const bool damaged = flow || (codes & NO_CODE) != 0;
    return {limit - k, k >= 4, false, (starts >> (limit - 1)) & 1, damaged};
}

// For each mask of the codes in a group of 8 bytes (the bytes after an escape's 0x1B), the
// lanes of a Group that give its output: each byte (lane i), or its decoded value (lane 8 + i)
// if it is a code, leaving out each byte right before a code, which is the escape's 0x1B. The
// group's last byte is kept whatever follows it: if it is an escape's 0x1B, the next group's
// output starts at its place and overwrites it. Lanes past the output are 0x80, read as zero.
constexpr Patterns make_compactions() {
    Patterns patterns{};
    for (std::size_t codes = 0; codes < 256; ++codes) {
        std::size_t lane = 0;
        for (std::uint8_t i = 0; i < 8; ++i) {
            if ((codes >> (i + 1) & 1) == 0) {
                patterns.of[codes][lane++] = (codes >> i & 1) != 0 ? 8 + i : i;
            }
        }
        while (lane < 16) {
            patterns.of[codes][lane++] = 0x80;
        }
    }
    return patterns;
}

constexpr Patterns COMPACTIONS = make_compactions();

// For a code's low four bits, the code that has them, or a byte that no code is: a shuffle of
// this by the bytes compared with them marks the valid codes. A byte with its top bit set
// looks up zero, which it is not.
constexpr std::uint8_t CODE_OF_LOW_NIBBLE[16] = {0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x1B, 0x80, 0x80, 0x80, 0x80};
// And what that code decodes to, by the same shuffle.
constexpr std::uint8_t DECODED_OF_LOW_NIBBLE[16] = {0x11, 0x13, 0, 0,    0, 0, 0, 0,
                                                    0,    0,    0, 0x1B, 0, 0, 0, 0};

// The bits of `mask` set in each of its bytes, one a byte.
constexpr std::uint64_t byte_counts(std::uint64_t mask) {
    std::uint64_t counts = mask - ((mask >> 1) & 0x5555555555555555U);
    counts = (counts & 0x3333333333333333U) + ((counts >> 2) & 0x3333333333333333U);
    return (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FU;
}

// The block `v`, whose escapes start at `starts` and have their codes at `codes`, through the
// shuffle patterns into `out`, within out[0, 72).
template <class V>
[[gnu::always_inline]] inline void
compact_groups(const V& lanes, const typename V::Reg (&v)[V::block], std::uint64_t starts,
               std::uint64_t codes, std::uint8_t* out) {
    constexpr std::size_t GROUPS = V::width / 8;
    // Byte k: where group k's output starts, 8 * k less the escapes begun in the groups
    // before it. No count of those exceeds 32 or 8 * k, so no byte carries or borrows.
    const std::uint64_t places = 0x3830282018100800U - byte_counts(starts) * 0x0101010101010100U;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < V::block; ++i) {
        typename V::Group groups[GROUPS];
        lanes.decoded_groups(v[i], groups);
#pragma GCC unroll 4
        for (std::size_t g = 0; g < GROUPS; ++g) {
            const std::size_t k = i * GROUPS + g;
            // The group's codes times 16, the size of a pattern, in two instructions.
            const std::size_t pattern = std::rotr(codes, static_cast<int>(8 * k) - 4) & 0xFF0;
            std::size_t place = places >> (8 * k) & 0xFF;
            if constexpr (CountsBelow<V>) {
                place = V::count_below(~starts, 8 * k);
            }
            V::expand(out + place, groups[g], &COMPACTIONS.of[0][0] + pattern);
        }
    }
}

// A block of 64 bytes: its vectors, and the masks of its 0x1B bytes, of its bytes that are
// valid codes, and whether it holds a 0x11 or 0x13.
template <class V>
struct ClassifiedStream {
    typename V::Reg v[V::block];
    std::uint64_t escape;
    std::uint64_t valid;
    bool flows;
};

template <class V>
[[gnu::always_inline]] inline ClassifiedStream<V> classify_stream(const V& lanes,
                                                                  const std::uint8_t* in) {
    ClassifiedStream<V> block;
    Marks<V> escapes[V::block];
    Marks<V> valid[V::block];
    Marks<V> flows{};
#pragma GCC unroll 8
    for (std::size_t i = 0; i < V::block; ++i) {
        block.v[i] = V::load(in + i * V::width);
        escapes[i] = lanes.escapes(block.v[i]);
        valid[i] = lanes.valid_codes(block.v[i]);
        flows = i == 0 ? lanes.flows(block.v[i]) : V::either(flows, lanes.flows(block.v[i]));
    }
    block.escape = V::block_mask(escapes);
    block.valid = V::block_mask(valid);
    block.flows = V::mask(flows) != 0;
    return block;
}

// As decode_block, through the shuffle patterns, for a lane type that compacts: reads
// in[0, 64) and writes within out[0, 72).
//
// Group k of the block starts its output at 8 * k less the escapes begun before it, and stores
// 16 bytes there, of which the next group's overwrite what is not its own. Every group's place
// is found apart from the others', so that no store waits for another.
template <class V>
[[gnu::always_inline]] inline Decoded compact_block(const V& lanes, const std::uint8_t* in,
                                                    std::size_t limit, std::uint64_t in_escape,
                                                    std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    typename V::Reg v[V::block];
    Marks<V> escapes[V::block];
    Marks<V> valid[V::block];
    Marks<V> flows{};
#pragma GCC unroll 8
    for (std::size_t i = 0; i < V::block; ++i) {
        v[i] = V::load(in + i * W);
        escapes[i] = lanes.escapes(v[i]);
        valid[i] = lanes.valid_codes(v[i]);
        flows = i == 0 ? lanes.flows(v[i]) : V::either(flows, lanes.flows(v[i]));
    }
    const std::uint64_t escape = V::block_mask(escapes);
    if constexpr (StoresCodes<V>) {
        if (store_if_pairs(lanes, v, escape, limit, in_escape, out)) {
            return {32, true, true, 0, false};
        }
    }
    const std::uint64_t starts = escape_starts(escape & ~in_escape);
    // The code of an escape whose 0x1B is the block's last byte is the next block's to check,
    // with `in_escape` set. Past a limit below 64 the bytes are zeros, which start nothing.
    const std::uint64_t codes = starts << 1 | in_escape;
    if (V::mask(flows) != 0 || (codes & ~V::block_mask(valid)) != 0) {
        return {0, false, false, 0, true};
    }
    const std::uint64_t counts = byte_counts(starts);
    if constexpr (Compresses<V>) {
        lanes.compress(out, v, starts, codes);
    } else {
        compact_groups(lanes, v, starts, codes, out);
    }
    const std::size_t begun = (counts * 0x0101010101010101U) >> 56;
    return {limit - begun, begun != 0, false, (starts >> (limit - 1)) & 1, false};
}

// The lane type's own blocks.
template <class V>
[[gnu::always_inline]] inline Decoded any_block(const V& lanes, const std::uint8_t* in,
                                                std::size_t limit, std::uint64_t in_escape,
                                                std::uint8_t* out) {
    if constexpr (Compacts<V>) {
        return compact_block(lanes, in, limit, in_escape, out);
    } else {
        return decode_block(lanes, in, limit, in_escape, out);
    }
}

// A tail this short costs the C decoder less than a zero-padded copy, whose loads wait for the
// copy's stores.
constexpr std::size_t TAIL_BY_BYTES = 24;

// A compacted block writes within this many bytes from its output's place.
constexpr std::size_t COMPACT_WRITES = 72;

// Blocks of escapes alone from `done`, as long as they last, N at a time: all N tested before
// any is stored, with one branch.
template <std::size_t N, class V>
[[gnu::always_inline]] inline void pair_blocks_by(const V& lanes, const std::uint8_t* in,
                                                  std::size_t size, std::uint8_t* out,
                                                  std::size_t& done, std::size_t& end) {
    for (; done + 64 * N <= size; done += 64 * N, end += 32 * N) {
        typename V::Reg v[N][V::block];
        for (std::size_t b = 0; b < N; ++b) {
            for (std::size_t i = 0; i < V::block; ++i) {
                v[b][i] = V::load(in + done + 64 * b + i * V::width);
            }
        }
        unsigned all = static_cast<unsigned>(lanes.pairs(v[0]));
        for (std::size_t b = 1; b < N; ++b) {
            all &= static_cast<unsigned>(lanes.pairs(v[b]));
        }
        if (all == 0) {
            break;
        }
        for (std::size_t b = 0; b < N; ++b) {
            lanes.store_codes(out + end + 32 * b, v[b]);
        }
    }
}

// With wide vectors two blocks at a time, so that the loop's own work and its branch come half
// as often; with narrow ones, eight would not stay in registers.
template <class V>
[[gnu::always_inline]] inline void pair_blocks(const V& lanes, const std::uint8_t* in,
                                               std::size_t size, std::uint8_t* out,
                                               std::size_t& done, std::size_t& end) {
    if constexpr (V::block <= 2) {
        pair_blocks_by<2>(lanes, in, size, out, done, end);
    }
    pair_blocks_by<1>(lanes, in, size, out, done, end);
}

// Where the blocks are, passed and returned by value, so that vector_decode keeps it in
// registers.
struct Progress {
    std::size_t done;
    std::size_t end;
    std::uint64_t in_escape;
    bool intact;
};

// Compacted blocks from `done`, until a run free of special bytes comes next or fewer than
// COMPACT_WRITES bytes are left; not intact at a block that holds damage, or might,
// with `done`, `end` and `in_escape` at its start. Through the patterns a block costs the same with
// escapes or without, and tells little of the next: so 256 bytes of them between the tests for a
// run, as in the encoder. A block reads its own 64 bytes and writes within COMPACT_WRITES from its
// output's place, which is at or before its input's. Apart from vector_decode, so that text, which
// never comes here, does not pay for the constants that the blocks keep in registers.
template <DecodeLanes V>
[[gnu::noinline]] Progress compact_blocks(const std::uint8_t* in, std::size_t size,
                                          std::uint8_t* out, Progress at) {
    const V lanes;
    constexpr std::size_t RUN = V::run * V::width;
    std::size_t done = at.done;
    std::size_t end = at.end;
    std::uint64_t in_escape = at.in_escape;
    bool intact = true;
    for (;;) {
        // The bytes past `done` that four blocks at once read and write through.
        constexpr std::size_t FOUR_BLOCKS_AHEAD = 3 * std::size_t{64} + COMPACT_WRITES;
        const std::size_t blocks = done + FOUR_BLOCKS_AHEAD <= size ? 4
                                   : done + COMPACT_WRITES <= size  ? 1
                                                                    : 0;
        if (blocks == 0) {
            break;
        }
        if constexpr (ClassifiesAhead<V>) {
            if (blocks == 4) {
                // Each block's masks are found while the block before it is stored, so that
                // its patterns' loads wait less; a block that holds damage, or might, or is
                // escapes alone, goes the way below.
                ClassifiedStream<V> next = classify_stream(lanes, in + done);
                std::size_t b = 0;
#pragma GCC unroll 4
                for (; b < 4; ++b) {
                    const ClassifiedStream<V> block = next;
                    // Both ways, for an escape begun before or not: the choice, not the
                    // work, then waits for the block before.
                    const std::uint64_t closed_starts = escape_starts(block.escape);
                    const std::uint64_t open_starts =
                        escape_starts(block.escape & ~std::uint64_t{1});
                    const std::uint64_t starts = in_escape != 0 ? open_starts : closed_starts;
                    const std::uint64_t codes = starts << 1 | in_escape;
                    if (block.flows || (codes & ~block.valid) != 0 ||
                        (block.escape & EVEN_BYTES) == EVEN_BYTES) {
                        break;
                    }
                    if (b + 1 < 4) {
                        next = classify_stream(lanes, in + done + 64);
                    }
                    compact_groups(lanes, block.v, starts, codes, out + end);
                    done += 64;
                    end += 64 - static_cast<std::size_t>(__builtin_popcountll(starts));
                    in_escape = starts >> 63;
                }
                if (b != 0) {
                    if (b == 4 && in_escape == 0 && done + RUN <= size &&
                        clean_run(lanes, in + done)) {
                        break;
                    }
                    continue;
                }
            }
        }
        for (std::size_t b = 0; b < blocks; ++b) {
            const Decoded block = compact_block(lanes, in + done, 64, in_escape, out + end);
            if (block.damaged) {
                intact = false;
                break;
            }
            done += 64;
            end += block.written;
            in_escape = block.in_escape;
            if constexpr (StoresCodes<V>) {
                if (block.pairs) {
                    pair_blocks(lanes, in, size, out, done, end);
                    break;
                }
            }
        }
        if (!intact || (in_escape == 0 && done + RUN <= size && clean_run(lanes, in + done))) {
            break;
        }
    }
    return {done, end, in_escape, intact};
}

// As tromvel_decode, for `out` that does not overlap `in`. Bytes of out past the count returned
// may be overwritten.
template <DecodeLanes V>
std::size_t vector_decode(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out) {
    if (decoder.status != TROMVEL_INTACT || size == 0) {
        return 0;
    }
    const V lanes;
    constexpr std::size_t W = V::width;
    constexpr std::size_t RUN = V::run * W;
    constexpr std::size_t BLOCKS = (RUN + 63) / 64;
    std::size_t done = 0;
    std::size_t end = 0;
    std::uint64_t in_escape = decoder.in_escape != 0 ? 1 : 0;
    // What the blocks do not take on trust goes to the C decoder from the block's start.
    const auto fall_back = [&] {
        decoder.taken += done;
        decoder.in_escape = static_cast<std::uint8_t>(in_escape);
        return end + tromvel_decode(&decoder, in + done, size - done, out + end);
    };
    for (;;) {
        if (in_escape == 0 && done + RUN <= size) {
            typename V::Reg run[V::run];
            if (clean_run(lanes, in + done, run)) {
                store_run<V>(out + end, run);
                done += RUN;
                end += RUN;
                continue;
            }
        }
        if constexpr (Compacts<V>) {
            if (done + COMPACT_WRITES > size) {
                break;
            }
            const Progress at = compact_blocks<V>(in, size, out, {done, end, in_escape, true});
            done = at.done;
            end = at.end;
            in_escape = at.in_escape;
            if (!at.intact) {
                return fall_back();
            }
            continue;
        }
        if (done + BLOCK_READ > size) {
            break;
        }
        // Output never runs ahead of input, so a block writes within out[0, size) too. Blocks
        // as many as the run had, and more while they are dense with escapes.
        for (std::size_t b = 1;; ++b) {
            const Decoded block = any_block(lanes, in + done, 64, in_escape, out + end);
            if (block.damaged) {
                return fall_back();
            }
            done += 64;
            end += block.written;
            in_escape = block.in_escape;
            if constexpr (StoresCodes<V>) {
                if (block.pairs) {
                    pair_blocks(lanes, in, size, out, done, end);
                }
            }
            if ((b >= BLOCKS && !block.dense) || done + BLOCK_READ > size) {
                break;
            }
        }
    }
    // At most 128 bytes are left: a few to the C decoder, more in blocks through a zero-padded
    // copy, within its limit.
    const std::size_t left = size - done;
    if (left != 0 && left <= TAIL_BY_BYTES) {
        return fall_back();
    }
    if (left != 0) {
        alignas(64) std::uint8_t padded[256] = {};
        alignas(64) std::uint8_t decoded[256];
        std::memcpy(padded, in + done, left);
        std::size_t at = 0;
        std::size_t got = 0;
        for (std::size_t limit = 0; at < left; at += limit) {
            limit = left - at < 64 ? left - at : 64;
            const Decoded block = any_block(lanes, padded + at, limit, in_escape, decoded + got);
            if (block.damaged) {
                std::memcpy(out + end, decoded, got);
                end += got;
                done += at;
                return fall_back();
            }
            got += block.written;
            in_escape = block.in_escape;
        }
        // cppcheck-suppress uninitvar ; decode_block wrote all of it
        std::memcpy(out + end, decoded, got);
        end += got;
    }
    decoder.taken += size;
    decoder.in_escape = static_cast<std::uint8_t>(in_escape);
    return end;
}

} // namespace
} // namespace tromvel::kernels
