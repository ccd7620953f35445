// SPDX-License-Identifier: MIT
// The encoder written once over the width of a vector. A lane type V supplies:
//   width, Reg      bytes in a vector, and the vector
//   run             how many vectors to test at once for a run free of special bytes
//   load, store     unaligned, width bytes
//   marks(v)        a vector marking the lanes that hold 0x11, 0x13 or 0x1B
//   suspects(v)     cheaper: marks every lane that marks(v) does, and perhaps others
//   either(a, b)    the lanes marked in a or in b
//   mask(marks)     an integer with a bit for each marked lane: all, if every lane is marked
//   first(mask)     the first lane marked, or width if none is, without a branch
//   store_pairs     for a vector of special bytes only: its 2 * width escaped bytes
//
// This header is compiled with instruction-set flags of its own in some files, so it uses no
// inline function from elsewhere whose out-of-line copy the linker could pick for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tromvel::kernels {
// Unnamed on purpose, as said above: each file that includes this gets copies of its own.
namespace { // NOLINT(cert-dcl59-cpp)

constexpr std::uint8_t ESCAPE = 0x1B;

// A byte b with (b & SUSPECT_MASK) == SUSPECT is 0x11, 0x13, 0x19 or 0x1B: one test that lets
// all of the special bytes through, and only one other.
constexpr std::uint8_t SUSPECT_MASK = 0xF5;
constexpr std::uint8_t SUSPECT = 0x11;

// 0x11 -> 0x00, 0x13 -> 0x01, 0x1B -> 0x1B, without a comparison: bit 1 tells 0x13 from 0x11,
// and bit 3 is set in 0x1B alone of the three.
constexpr std::uint8_t code_of(std::uint8_t special) {
    return static_cast<std::uint8_t>(((special >> 1) & 1) | ((special >> 3) & 1) * ESCAPE);
}

// Encodes the vector at `in` into `out` and returns the end of what it encoded. Reads
// in[0, 2 * width] and writes within out[0, 3 * width).
template <class V>
[[gnu::always_inline]] inline std::uint8_t* encode_vector(const std::uint8_t* in,
                                                          std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    const typename V::Reg v = V::load(in);
    auto mask = V::mask(V::marks(v));
    if (mask == V::all) {
        V::store_pairs(out, v);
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
        pair[0] = ESCAPE;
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

template <class V>
std::size_t encode(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    constexpr std::size_t W = V::width;
    constexpr std::size_t RUN = V::run * W;
    std::uint8_t* end = out;
    std::size_t done = 0;
    while (done + W <= size) {
        // Runs free of special bytes, several vectors at a time; a run that is not goes vector
        // by vector, so that it is tested once more at most.
        std::size_t vectors = 1;
        if (done + RUN <= size) {
            typename V::Reg run[V::run];
            auto suspects = V::suspects(run[0] = V::load(in + done));
            for (std::size_t k = 1; k < V::run; ++k) {
                suspects = V::either(suspects, V::suspects(run[k] = V::load(in + done + k * W)));
            }
            if (V::mask(suspects) == 0) {
                for (std::size_t k = 0; k < V::run; ++k) {
                    V::store(end + k * W, run[k]);
                }
                done += RUN;
                end += RUN;
                continue;
            }
            vectors = V::run;
        }
        // Each store stays within twice the input read so far, plus 3 * width, and so within
        // the output while 2 * width + 1 input bytes remain.
        for (; vectors != 0 && done + 2 * W < size; --vectors, done += W) {
            end = encode_vector<V>(in + done, end);
        }
        if (vectors != 0) {
            break;
        }
    }
    // At most 2 * width bytes are left: whole vectors free of special bytes as they are, the
    // rest through a zero-padded copy, whose zeros encode as themselves, one byte each.
    for (; done + W <= size; done += W) {
        const typename V::Reg v = V::load(in + done);
        if (V::mask(V::marks(v)) != 0) {
            break;
        }
        V::store(end, v);
        end += W;
    }
    const std::size_t left = size - done;
    if (left != 0) {
        alignas(64) std::uint8_t padded[3 * W + 1] = {};
        alignas(64) std::uint8_t encoded[5 * W];
        std::memcpy(padded, in + done, left);
        std::uint8_t* tail = encoded;
        std::size_t covered = 0;
        for (; covered < left; covered += W) {
            tail = encode_vector<V>(padded + covered, tail);
        }
        const auto length = static_cast<std::size_t>(tail - encoded) - (covered - left);
        // cppcheck-suppress uninitvar ; encode_vector wrote all of it
        std::memcpy(end, encoded, length);
        end += length;
    }
    return static_cast<std::size_t>(end - out);
}

} // namespace
} // namespace tromvel::kernels
