// SPDX-License-Identifier: MIT
// encode_chunk on 1 KiB chunks, for each kernel and four kinds of input, beside a memcpy of
// the same chunks. Each run of the loop takes the next chunk of 4 MiB of input, so that the
// branch predictor cannot learn the input by heart: of a pool of 256 KiB it learned enough to
// make random bytes look half as fast again as they encode in a real run.
//
// The output goes where the program puts it: tromvel's copy loop keeps the encoded buffer on
// its stack right after the chunk, 1024 bytes on. Where an output starts within 64 bytes past
// its input, modulo 4096, the processor takes its loads for stores to the same place (4K
// aliasing) and every kernel slows by half or more; the sweep shows it, for the best kernel on
// uniform bytes.
#include "encoder.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Chunk = std::array<std::uint8_t, tromvel::CHUNK_SIZE>;
using Pool = std::vector<Chunk>;
constexpr std::size_t POOL_CHUNKS = 4096;

// Room for an output at any offset from its input modulo 4096.
constexpr std::size_t PAGE = 4096;
struct Outputs {
    alignas(PAGE) std::array<std::uint8_t, PAGE + tromvel::ENCODED_MAX> bytes{};

    // The output for `chunk` that starts `offset` bytes past it, modulo a page.
    std::span<std::uint8_t, tromvel::ENCODED_MAX> at(const Chunk& chunk, std::size_t offset) {
        const auto in = reinterpret_cast<std::uintptr_t>(chunk.data());
        const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
        return std::span<std::uint8_t, tromvel::ENCODED_MAX>(
            bytes.data() + (in + offset - base) % PAGE, tromvel::ENCODED_MAX);
    }
};

// The program's: the encoded buffer follows the chunk.
constexpr std::size_t PROGRAM_OFFSET = tromvel::CHUNK_SIZE;

Pool make_pool(std::uint8_t (*next)(std::mt19937&)) {
    std::mt19937 rng(1);
    Pool pool(POOL_CHUNKS);
    for (Chunk& chunk : pool) {
        std::ranges::generate(chunk, [&] { return next(rng); });
    }
    return pool;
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
    Pool pool(POOL_CHUNKS);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        std::memcpy(pool[i].data(), all.data() + i * tromvel::CHUNK_SIZE, tromvel::CHUNK_SIZE);
    }
    return pool;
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

void encode(benchmark::State& state, tromvel::Kernel kernel, Pool (*make)(), std::size_t offset) {
    if (!tromvel::kernel_supported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const Pool pool = make();
    static Outputs outputs;
    std::size_t next = 0;
    for (auto _ : state) {
        const Chunk& chunk = pool[next++ % POOL_CHUNKS];
        benchmark::DoNotOptimize(chunk.data());
        benchmark::DoNotOptimize(
            tromvel::encode_chunk_with(kernel, chunk, outputs.at(chunk, offset)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tromvel::CHUNK_SIZE));
}

void copy(benchmark::State& state) {
    const Pool pool = text();
    static Outputs outputs;
    benchmark::DoNotOptimize(outputs.bytes.data());
    std::size_t next = 0;
    for (auto _ : state) {
        const Chunk& chunk = pool[next++ % POOL_CHUNKS];
        benchmark::DoNotOptimize(chunk.data());
        std::memcpy(outputs.at(chunk, PROGRAM_OFFSET).data(), chunk.data(), chunk.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tromvel::CHUNK_SIZE));
}

// On a shared machine the fastest repetition says most about the code itself.
double fastest(const std::vector<double>& times) {
    return *std::ranges::min_element(times);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("memcpy", copy)->ComputeStatistics("min", fastest);
    const std::pair<const char*, Pool (*)()> inputs[] = {{"text", text},
                                                         {"uniform", uniform},
                                                         {"mix10", tenth_special},
                                                         {"specials", specials_only}};
    for (const auto& [input, make] : inputs) {
        for (const tromvel::Kernel kernel : tromvel::ALL_KERNELS) {
            const std::string name = std::string(tromvel::kernel_name(kernel)) + "/" + input;
            benchmark::RegisterBenchmark(name.c_str(), encode, kernel, make, PROGRAM_OFFSET)
                ->ComputeStatistics("min", fastest);
        }
    }
    // Once, whatever the repetitions asked for: it shows where the layout matters.
    const tromvel::Kernel best = tromvel::best_kernel();
    for (std::size_t offset = 0; offset < PAGE; offset += 64) {
        const std::string name = std::string("offset/") + tromvel::kernel_name(best) + "/uniform/" +
                                 std::to_string(offset);
        benchmark::RegisterBenchmark(name.c_str(), encode, best, uniform, offset)->Repetitions(1);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
