// encode_chunk on one 1 KiB chunk, for each kernel and three kinds of input, beside a memcpy.
#include "encoder.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Chunk = std::array<std::uint8_t, tromvel::CHUNK_SIZE>;

Chunk text() {
    const std::string words = "the quick brown fox jumps over the lazy dog, then naps.\n";
    Chunk chunk{};
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<std::uint8_t>(words[i % words.size()]);
    }
    return chunk;
}

Chunk uniform() {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> byte(0, 255);
    Chunk chunk{};
    for (std::uint8_t& b : chunk) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return chunk;
}

Chunk specials_only() {
    constexpr std::uint8_t specials[] = {tromvel::DC1, tromvel::DC3, tromvel::ESC};
    std::mt19937 rng(2);
    std::uniform_int_distribution<std::size_t> which(0, 2);
    Chunk chunk{};
    for (std::uint8_t& b : chunk) {
        b = specials[which(rng)];
    }
    return chunk;
}

void encode(benchmark::State& state, tromvel::Kernel kernel, Chunk (*make)()) {
    if (!tromvel::kernel_supported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const Chunk chunk = make();
    std::array<std::uint8_t, tromvel::ENCODED_MAX> out{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunk.data());
        benchmark::DoNotOptimize(tromvel::encode_chunk_with(kernel, chunk, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}

void copy(benchmark::State& state) {
    const Chunk chunk = text();
    std::array<std::uint8_t, tromvel::ENCODED_MAX> out{};
    benchmark::DoNotOptimize(out.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(chunk.data());
        std::memcpy(out.data(), chunk.data(), chunk.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}

// On a shared machine the fastest repetition says most about the code itself.
double fastest(const std::vector<double>& times) {
    return *std::ranges::min_element(times);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("memcpy", copy)->ComputeStatistics("min", fastest);
    const std::pair<const char*, Chunk (*)()> inputs[] = {
        {"text", text}, {"uniform", uniform}, {"specials", specials_only}};
    for (const auto& [input, make] : inputs) {
        for (const tromvel::Kernel kernel : tromvel::ALL_KERNELS) {
            const std::string name = std::string(tromvel::kernel_name(kernel)) + "/" + input;
            benchmark::RegisterBenchmark(name.c_str(), encode, kernel, make)
                ->ComputeStatistics("min", fastest);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
