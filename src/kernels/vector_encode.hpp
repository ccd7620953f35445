// SPDX-License-Identifier: MIT
// The encoder written once over the width of a vector, for a lane type that models EncodeLanes
// (lanes.hpp).
//
// This header is compiled with instruction-set flags of its own in some files, so it uses no
// inline function from elsewhere whose out-of-line copy the linker could pick for other callers.
#pragma once

#include "codec/format.hpp"
#include "kernels/lanes.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tromvel::kernels {
// Unnamed on purpose, as said above: each file that includes this gets copies of its own.
namespace { // NOLINT(cert-dcl59-cpp)

// A byte b with (b & SUSPECT_MASK) == SUSPECT is 0x11, 0x13, 0x19 or 0x1B: one test that lets
// all of the special bytes through, and only one other.
constexpr std::uint8_t SUSPECT_MASK = 0xF5;
constexpr std::uint8_t SUSPECT = 0x11;

// For a byte's low four bits, the special byte that has them, or a byte that does not: a
// shuffle of this by the input's bytes compared with the input marks the special bytes.
constexpr std::uint8_t SPECIAL_OF_NIBBLE[16] = {0xFF, 0x11, 0xFF, 0x13, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0x1B, 0xFF, 0xFF, 0xFF, 0x00};
// And the code of that special byte, by the same shuffle.
constexpr std::uint8_t CODE_OF_NIBBLE[16] = {0, 0x00, 0, 0x01, 0, 0, 0, 0,
                                             0, 0,    0, 0x1B, 0, 0, 0, 0};
// Or-ed into a special byte, gives ESC: 0x11, 0x13 and 0x1B all become 0x1B.
constexpr std::uint8_t TO_ESCAPE = 0x0A;

// 0x11 -> 0x00, 0x13 -> 0x01, 0x1B -> 0x1B, without a comparison: bit 1 tells 0x13 from 0x11,
// and bit 3 is set in 0x1B alone of the three.
constexpr std::uint8_t code_of(std::uint8_t special) {
    return static_cast<std::uint8_t>(((special >> 1) & 1) | ((special >> 3) & 1) * ESC);
}

// Whether the V::run vectors at `in`, which it loads into `run`, hold no special byte: runs free
// of them, as the encoder and the decoder find them.
template <class V>
[[gnu::always_inline]] inline bool clean_run(const V& lanes, const std::uint8_t* in,
                                             typename V::Reg (&run)[V::run]) {
    auto suspects = lanes.suspects(run[0] = V::load(in));
    for (std::size_t k = 1; k < V::run; ++k) {
        suspects = V::either(suspects, lanes.suspects(run[k] = V::load(in + k * V::width)));
    }
    return V::mask(suspects) == 0;
}

template <class V>
[[gnu::always_inline]] inline bool clean_run(const V& lanes, const std::uint8_t* in) {
    typename V::Reg run[V::run];
    return clean_run(lanes, in, run);
}

template <class V>
[[gnu::always_inline]] inline void store_run(std::uint8_t* out,
                                             const typename V::Reg (&run)[V::run]) {
    for (std::size_t k = 0; k < V::run; ++k) {
        V::store(out + k * V::width, run[k]);
    }
}

// Encodes the vector at `in` into `out` and returns the end of what it encoded. Reads
// in[0, 2 * width] and writes within out[0, 3 * width).
template <class V>
[[gnu::always_inline]] inline std::uint8_t* encode_vector(const V& lanes, const std::uint8_t* in,
                                                          std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    const typename V::Reg v = V::load(in);
    auto mask = V::mask(lanes.marks(v));
    if (mask == V::all) {
        lanes.store_pairs(out, v);
        return out + 2 * W;
    }
    // The run before each special byte is stored as a whole vector from where the run starts;
    // the pair and the run after it overwrite whatever that stored beyond the run's end. One
    // special byte or none, by far the most common, takes no branch: "none" is a pair at lane
    // W, past the end returned, and what it stores is overwritten by the output that follows.
    V::store(out, v);
    std::size_t at = V::first(mask);
    std::size_t before = 0;
    for (;;) {
        std::uint8_t* const pair = out + at + before;
        pair[0] = ESC;
        pair[1] = code_of(in[at]);
        V::store(pair + 2, V::load(in + at + 1));
        mask &= mask - 1;
        if (mask == 0) [[likely]] {
            break;
        }
        ++before;
        at = V::first(mask);
    }
    return out + W + before + static_cast<std::size_t>(at < W);
}

// Writes the pair for the special byte at `in`, then the 64 bytes that follow it.
template <class V>
[[gnu::always_inline]] inline void escape_in_block(const std::uint8_t* in, std::uint8_t* out) {
    out[0] = ESC;
    out[1] = code_of(in[0]);
    for (std::size_t i = 0; i < V::block; ++i) {
        V::store(out + 2 + i * V::width, V::load(in + 1 + i * V::width));
    }
}

// The byte of a block that the lowest bit of `mask` stands for, or 64 for none.
constexpr std::size_t first_in_block(std::uint64_t mask) {
    return mask == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(mask));
}

// Encodes the 64 bytes at `in` into `out` and returns the end of what it encoded. Reads
// in[0, 129) and writes within out[0, 192).
//
// The block is stored whole, and each special byte's pair, with the 64 bytes after it, then
// overwrites whatever the stores before it put beyond its place. In random bytes a block holds
// no special byte or one four times in five: those take no branch, "none" being a pair at byte
// 64, past the end returned, which the output that follows overwrites.
template <class V>
[[gnu::always_inline]] inline std::uint8_t* encode_block(const V& lanes, const std::uint8_t* in,
                                                         std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    // Each vector is stored as soon as it is loaded, so that none need be kept for later.
    Marks<V> marks[V::block];
    for (std::size_t i = 0; i < V::block; ++i) {
        const typename V::Reg v = V::load(in + i * W);
        V::store(out + i * W, v);
        marks[i] = lanes.marks(v);
    }
    std::uint64_t mask = V::block_mask(marks);
    if (mask == ~std::uint64_t{0}) {
        for (std::size_t i = 0; i < V::block; ++i) {
            lanes.store_pairs(out + 2 * i * W, V::load(in + i * W));
        }
        return out + 128;
    }
    const std::size_t first = first_in_block(mask);
    escape_in_block<V>(in + first, out + first);
    std::size_t escaped = mask != 0 ? 1 : 0;
    for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
        const std::size_t at = first_in_block(mask);
        escape_in_block<V>(in + at, out + at + escaped);
        ++escaped;
    }
    return out + 64 + escaped;
}

// For each mask of the special bytes in a group of 8, the lanes of a Group that give its
// output: each byte (lane i), and after a special one its code (lane 8 + i). Lanes past the
// output are 0x80, which both x86's and ARM's shuffles read as zero.
struct Patterns {
    alignas(16) std::uint8_t of[256][16];
};

constexpr Patterns make_patterns() {
    Patterns patterns{};
    for (std::size_t mask = 0; mask < 256; ++mask) {
        std::size_t lane = 0;
        for (std::uint8_t i = 0; i < 8; ++i) {
            patterns.of[mask][lane++] = i;
            if ((mask >> i & 1) != 0) {
                patterns.of[mask][lane++] = static_cast<std::uint8_t>(8 + i);
            }
        }
        while (lane < 16) {
            patterns.of[mask][lane++] = 0x80;
        }
    }
    return patterns;
}

constexpr Patterns PATTERNS = make_patterns();

// A block of 64 bytes: its vectors, their marks, and the mask of its special bytes.
template <class V>
struct ClassifiedInput {
    typename V::Reg v[V::block];
    Marks<V> marks[V::block];
    std::uint64_t mask;
};

template <class V>
[[gnu::always_inline]] inline ClassifiedInput<V> classify_input(const V& lanes,
                                                                const std::uint8_t* in) {
    ClassifiedInput<V> block;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < V::block; ++i) {
        block.v[i] = V::load(in + i * V::width);
        block.marks[i] = lanes.marks(block.v[i]);
    }
    block.mask = V::block_mask(block.marks);
    return block;
}

// Encodes a classified block of 64 bytes into `out` through the shuffle patterns, and returns
// the end of what it encoded. Writes within out[0, 128).
//
// Group k of the block starts its output at 8 * k plus the special bytes before it, and stores
// 16 bytes there, of which the next group's overwrite what is not its own. A group starts at
// most twice as far in as its input does, so its 16 bytes end within twice its input's end.
// Every group's place is found apart from the others', so that no store waits for another.
template <class V>
[[gnu::always_inline]] inline std::uint8_t*
expand_input(const V& lanes, const ClassifiedInput<V>& block, std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    constexpr std::size_t GROUPS = W / 8;
    const auto& v = block.v;
    const auto& marks = block.marks;
    const std::uint64_t mask = block.mask;
    if (mask == ~std::uint64_t{0}) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < V::block; ++i) {
            lanes.store_pairs(out + 2 * i * W, v[i]);
        }
        return out + 128;
    }
    // The special bytes of each group, one a byte: a population count of all eight at once.
    std::uint64_t counts = mask - ((mask >> 1) & 0x5555555555555555U);
    counts = (counts & 0x3333333333333333U) + ((counts >> 2) & 0x3333333333333333U);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    // Byte k: the special bytes of the groups before group k. No sum exceeds 64, so none
    // carries into the next byte.
    const std::uint64_t before = counts * 0x0101010101010100U;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < V::block; ++i) {
        typename V::Group groups[GROUPS];
        lanes.split(v[i], marks[i], groups);
#pragma GCC unroll 4
        for (std::size_t g = 0; g < GROUPS; ++g) {
            const std::size_t k = i * GROUPS + g;
            std::size_t below = before >> (8 * k) & 0xFF;
            if constexpr (CountsBelow<V>) {
                below = V::count_below(mask, 8 * k);
            }
            const std::size_t at = 8 * k + below;
            // The group's mask times 16, the size of a pattern, in two instructions.
            const std::size_t pattern = std::rotr(mask, static_cast<int>(8 * k) - 4) & 0xFF0;
            V::expand(out + at, groups[g], &PATTERNS.of[0][0] + pattern);
        }
    }
    return out + 64 + ((counts * 0x0101010101010101U) >> 56);
}

// The 64 bytes at `in`, which it reads only, into `out`.
template <class V>
[[gnu::always_inline]] inline std::uint8_t* expand_block(const V& lanes, const std::uint8_t* in,
                                                         std::uint8_t* out) {
    return expand_input(lanes, classify_input(lanes, in), out);
}

// A block through the lane type's own escaping, if it has one, or through the patterns.
template <class V>
[[gnu::always_inline]] inline std::uint8_t* expand_any(const V& lanes, const std::uint8_t* in,
                                                       std::uint8_t* out) {
    if constexpr (EscapesBlocks<V>) {
        return lanes.escape_block(in, out);
    } else {
        return expand_block(lanes, in, out);
    }
}

// The rest of the input, fewer than 64 bytes, through a zero-padded copy, whose zeros encode
// as themselves, one byte each.
template <class V>
std::uint8_t* expand_tail(const V& lanes, const std::uint8_t* in, std::size_t left,
                          std::uint8_t* out) {
    alignas(64) std::uint8_t padded[64] = {};
    alignas(64) std::uint8_t encoded[128];
    std::memcpy(padded, in, left);
    const std::uint8_t* const end = expand_any(lanes, padded, encoded);
    const auto length = static_cast<std::size_t>(end - encoded) - (64 - left);
    // cppcheck-suppress uninitvar ; expand_block wrote all of it
    std::memcpy(out, encoded, length);
    return out + length;
}

template <EncodeLanes V>
std::size_t vector_encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    const V lanes;
    constexpr std::size_t W = V::width;
    constexpr std::size_t RUN = V::run * W;
    // Blocks to encode after a run that holds a special byte, before the next test for a run;
    // for the expanded ones, 256 bytes, so that in random bytes, where the test seldom passes,
    // its branch costs little.
    constexpr std::size_t BLOCKS = Expands<V> ? 4 : (RUN + 63) / 64;
    std::uint8_t* end = out;
    std::size_t done = 0;
    // A block reads 129 bytes, and then writes within twice the input read so far plus 192
    // bytes, and so within the output; an expanded one reads 64 and writes within twice the
    // input read so far.
    for (;;) {
        if (done + RUN <= size) {
            typename V::Reg run[V::run];
            if (clean_run(lanes, in + done, run)) {
                store_run<V>(end, run);
                done += RUN;
                end += RUN;
                continue;
            }
        }
        if constexpr (Expands<V>) {
            // An expanded block reads its own 64 bytes only.
            if (done + BLOCKS * 64 <= size) {
                if constexpr (ClassifiesAhead<V>) {
                    // Each block is classified while the one before it expands, so that its
                    // marks, for which the loads of its patterns wait, are ready sooner.
                    ClassifiedInput<V> next = classify_input(lanes, in + done);
#pragma GCC unroll 4
                    for (std::size_t b = 0; b < BLOCKS; ++b, done += 64) {
                        const ClassifiedInput<V> block = next;
                        if (b + 1 < BLOCKS) {
                            next = classify_input(lanes, in + done + 64);
                        }
                        end = expand_input(lanes, block, end);
                    }
                } else {
                    for (std::size_t b = 0; b < BLOCKS; ++b, done += 64) {
                        end = expand_any(lanes, in + done, end);
                    }
                }
            } else if (done + 64 <= size) {
                end = expand_any(lanes, in + done, end);
                done += 64;
            } else {
                break;
            }
        } else if (done + (BLOCKS - 1) * 64 + 129 <= size) {
            for (std::size_t b = 0; b < BLOCKS; ++b, done += 64) {
                end = encode_block(lanes, in + done, end);
            }
        } else if (done + 129 <= size) {
            end = encode_block(lanes, in + done, end);
            done += 64;
        } else {
            break;
        }
    }
    if constexpr (Expands<V>) {
        if (done < size) {
            end = expand_tail(lanes, in + done, size - done, end);
        }
    } else {
        // Fewer than 129 bytes are left: vector by vector while encode_vector may read
        // 2 * width + 1 bytes, then the last 2 * width bytes at most through a zero-padded
        // copy, whose zeros encode as themselves, one byte each.
        for (; done + W <= size; done += W) {
            const typename V::Reg v = V::load(in + done);
            if (V::mask(lanes.marks(v)) == 0) {
                V::store(end, v);
                end += W;
            } else if (done + 2 * W < size) {
                end = encode_vector(lanes, in + done, end);
            } else {
                break;
            }
        }
        const std::size_t left = size - done;
        if (left != 0) {
            alignas(64) std::uint8_t padded[3 * W + 1] = {};
            alignas(64) std::uint8_t encoded[5 * W];
            std::memcpy(padded, in + done, left);
            std::uint8_t* tail = encoded;
            std::size_t covered = 0;
            for (; covered < left; covered += W) {
                tail = encode_vector(lanes, padded + covered, tail);
            }
            const auto length = static_cast<std::size_t>(tail - encoded) - (covered - left);
            // cppcheck-suppress uninitvar ; encode_vector wrote all of it
            std::memcpy(end, encoded, length);
            end += length;
        }
    }
    return static_cast<std::size_t>(end - out);
}

} // namespace
} // namespace tromvel::kernels
