// SPDX-License-Identifier: MIT
// Each decoding kernel on the streams of 1 KiB chunks of four kinds of input, per KiB decoded,
// beside the encoder's kernel of the same instruction set on the same chunks, in the same run.
// As in encode_bench, each run of the loop takes the next chunk of 4 MiB of input, so that the
// branch predictor cannot learn the input by heart.
#include "decoder.hpp"
#include "encoder.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using Chunk = std::array<std::uint8_t, tromvel::CHUNK_SIZE>;
constexpr std::size_t POOL_CHUNKS = 4096;

// The chunks, and their streams without the trailer, one after the other as they would be sent.
struct Pool {
    std::vector<Chunk> chunks{POOL_CHUNKS};
    std::vector<std::uint8_t> streams;
    std::vector<std::span<const std::uint8_t>> stream_of{POOL_CHUNKS};
};

Pool encoded(Pool pool) {
    std::vector<std::size_t> ends;
    std::array<std::uint8_t, tromvel::ENCODED_MAX> stream{};
    for (const Chunk& chunk : pool.chunks) {
        const std::size_t size =
            tromvel::encode_chunk_with(tromvel::Kernel::reference, chunk, stream);
        pool.streams.insert(pool.streams.end(), stream.begin(),
                            stream.begin() + static_cast<long>(size));
        ends.push_back(pool.streams.size());
    }
    for (std::size_t i = 0, start = 0; i < POOL_CHUNKS; start = ends[i++]) {
        pool.stream_of[i] = std::span(pool.streams).subspan(start, ends[i] - start);
    }
    return pool;
}

Pool make_pool(std::uint8_t (*next)(std::mt19937&)) {
    std::mt19937 rng(1);
    Pool pool;
    for (Chunk& chunk : pool.chunks) {
        std::ranges::generate(chunk, [&] { return next(rng); });
    }
    return encoded(std::move(pool));
}

// Words and spaces, a line break now and then: no special byte at all.
Pool text() {
    static constexpr const char* words[] = {"the",    "quick", "brown", "fox",   "jumps",
                                            "over",   "lazy",  "dog",   "while", "seven",
                                            "liquor", "jugs",  "pack",  "my",    "box"};
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string all;
    while (all.size() < POOL_CHUNKS * tromvel::CHUNK_SIZE) {
        all += words[pick(rng)];
        all += pick(rng) == 0 ? '\n' : ' ';
    }
    Pool pool;
    for (std::size_t i = 0; i < POOL_CHUNKS; ++i) {
        std::memcpy(pool.chunks[i].data(), all.data() + i * tromvel::CHUNK_SIZE,
                    tromvel::CHUNK_SIZE);
    }
    return encoded(std::move(pool));
}

Pool uniform() {
    return make_pool([](std::mt19937& rng) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    });
}

std::uint8_t any_special(std::mt19937& rng) {
    constexpr std::uint8_t specials[] = {tromvel::DC1, tromvel::DC3, tromvel::ESC};
    return specials[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
}

Pool specials_only() {
    return make_pool(any_special);
}

// Uniform bytes, one in ten of them replaced by a special byte.
Pool tenth_special() {
    return make_pool([](std::mt19937& rng) {
        return std::bernoulli_distribution(0.1)(rng)
                   ? any_special(rng)
                   : static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    });
}

void encode(benchmark::State& state, tromvel::Kernel kernel, const Pool* pool) {
    if (!tromvel::kernel_supported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    std::array<std::uint8_t, tromvel::ENCODED_MAX> out{};
    std::size_t next = 0;
    for (auto _ : state) {
        const Chunk& chunk = pool->chunks[next++ % POOL_CHUNKS];
        benchmark::DoNotOptimize(chunk.data());
        benchmark::DoNotOptimize(tromvel::encode_chunk_with(kernel, chunk, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tromvel::CHUNK_SIZE));
}

// A chunk's stream in one call, into a buffer with room for all of it.
void decode(benchmark::State& state, tromvel::Kernel kernel, const Pool* pool) {
    if (!tromvel::kernel_supported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    std::array<std::uint8_t, tromvel::ENCODED_MAX> out{};
    std::size_t next = 0;
    for (auto _ : state) {
        const std::span<const std::uint8_t> stream = pool->stream_of[next++ % POOL_CHUNKS];
        tromvel::Decoder decoder;
        tromvel_decoder_init(&decoder);
        benchmark::DoNotOptimize(stream.data());
        benchmark::DoNotOptimize(tromvel::decode_with(kernel, decoder, stream, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tromvel::CHUNK_SIZE));
}

// On a shared machine the fastest repetition says most about the code itself.
double fastest(const std::vector<double>& times) {
    return *std::ranges::min_element(times);
}

const bool registered = [] {
    // Made once, before any benchmark runs, and kept for the whole run.
    static const std::pair<const char*, Pool> inputs[] = {{"text", text()},
                                                          {"uniform", uniform()},
                                                          {"mix10", tenth_special()},
                                                          {"specials", specials_only()}};
    for (const auto& [input, pool] : inputs) {
        for (const tromvel::Kernel kernel : tromvel::ALL_KERNELS) {
            const std::string name = std::string(tromvel::kernel_name(kernel)) + "/" + input;
            benchmark::RegisterBenchmark(("encode/" + name).c_str(), encode, kernel, &pool)
                ->ComputeStatistics("min", fastest);
            benchmark::RegisterBenchmark(("decode/" + name).c_str(), decode, kernel, &pool)
                ->ComputeStatistics("min", fastest);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
