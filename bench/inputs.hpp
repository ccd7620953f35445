// SPDX-License-Identifier: MIT
// What the benchmarks encode and decode: 4 MiB of 1 KiB chunks of four kinds, so that the
// branch predictor cannot learn the input by heart, and the statistic they report.
#pragma once

#include "kernels/kernel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tromvel::bench {

using Chunk = std::array<std::uint8_t, CHUNK_SIZE>;
using Chunks = std::vector<Chunk>;
inline constexpr std::size_t POOL_CHUNKS = 4096;

inline Chunks chunks_of(std::uint8_t (*next)(std::mt19937&)) {
    std::mt19937 rng(1);
    Chunks chunks(POOL_CHUNKS);
    for (Chunk& chunk : chunks) {
        std::ranges::generate(chunk, [&] { return next(rng); });
    }
    return chunks;
}

// Words and spaces, a line break now and then: no special byte at all.
inline Chunks text() {
    static constexpr const char* words[] = {"the",    "quick", "brown", "fox",   "jumps",
                                            "over",   "lazy",  "dog",   "while", "seven",
                                            "liquor", "jugs",  "pack",  "my",    "box"};
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string all;
    while (all.size() < POOL_CHUNKS * CHUNK_SIZE) {
        all += words[pick(rng)];
        all += pick(rng) == 0 ? '\n' : ' ';
    }
    Chunks chunks(POOL_CHUNKS);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::memcpy(chunks[i].data(), all.data() + i * CHUNK_SIZE, CHUNK_SIZE);
    }
    return chunks;
}

inline std::uint8_t any_byte(std::mt19937& rng) {
    return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
}

inline std::uint8_t any_special(std::mt19937& rng) {
    constexpr std::uint8_t specials[] = {DC1, DC3, ESC};
    return specials[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
}

inline Chunks uniform() {
    return chunks_of(any_byte);
}

inline Chunks specials_only() {
    return chunks_of(any_special);
}

// Uniform bytes, one in ten of them replaced by a special byte.
inline Chunks tenth_special() {
    return chunks_of([](std::mt19937& rng) {
        return std::bernoulli_distribution(0.1)(rng) ? any_special(rng) : any_byte(rng);
    });
}

struct Input {
    const char* name;
    Chunks (*make)();
};
inline constexpr Input INPUTS[] = {
    {"text", text}, {"uniform", uniform}, {"mix10", tenth_special}, {"specials", specials_only}};

// On a shared machine the fastest repetition says most about the code itself.
inline double fastest(const std::vector<double>& times) {
    return *std::ranges::min_element(times);
}

} // namespace tromvel::bench
