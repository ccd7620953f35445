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
#include "inputs.hpp"
#include "kernels/kernel.hpp"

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

using tromvel::bench::Chunk;
using tromvel::bench::fastest;
using tromvel::bench::POOL_CHUNKS;
using Pool = tromvel::bench::Chunks;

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

void encode(benchmark::State& state, const tromvel::Kernel& kernel, Pool (*make)(),
            std::size_t offset) {
    if (!kernel.supported()) {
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
    const Pool pool = tromvel::bench::text();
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

const bool registered = [] {
    benchmark::RegisterBenchmark("memcpy", copy)->ComputeStatistics("min", fastest);
    for (const auto& [input, make] : tromvel::bench::INPUTS) {
        for (const tromvel::Kernel& kernel : tromvel::ALL_KERNELS) {
            const std::string name = std::string(kernel.name) + "/" + input;
            benchmark::RegisterBenchmark(name.c_str(), encode, kernel, make, PROGRAM_OFFSET)
                ->ComputeStatistics("min", fastest);
        }
    }
    // Once, whatever the repetitions asked for: it shows where the layout matters.
    const tromvel::Kernel best = tromvel::best_kernel();
    for (std::size_t offset = 0; offset < PAGE; offset += 64) {
        const std::string name =
            std::string("offset/") + best.name + "/uniform/" + std::to_string(offset);
        benchmark::RegisterBenchmark(name.c_str(), encode, best, tromvel::bench::uniform, offset)
            ->Repetitions(1);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
