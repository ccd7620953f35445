// SPDX-License-Identifier: MIT
// Each decoding kernel on the streams of 1 KiB chunks of four kinds of input, per KiB decoded,
// beside the encoder's kernel of the same instruction set on the same chunks, in the same run.
// As in encode_bench, each run of the loop takes the next chunk of 4 MiB of input, so that the
// branch predictor cannot learn the input by heart.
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
#include <utility>
#include <vector>

namespace {

using tromvel::bench::Chunk;
using tromvel::bench::fastest;
using tromvel::bench::POOL_CHUNKS;

// The chunks, and their streams without the trailer, one after the other as they would be sent.
struct Pool {
    tromvel::bench::Chunks chunks;
    std::vector<std::uint8_t> streams;
    std::vector<std::span<const std::uint8_t>> stream_of{POOL_CHUNKS};
};

Pool encoded(tromvel::bench::Chunks chunks) {
    Pool pool;
    pool.chunks = std::move(chunks);
    std::vector<std::size_t> ends;
    std::array<std::uint8_t, tromvel::ENCODED_MAX> stream{};
    for (const Chunk& chunk : pool.chunks) {
        const std::size_t size =
            tromvel::encode_chunk_with(tromvel::REFERENCE_KERNEL, chunk, stream);
        pool.streams.insert(pool.streams.end(), stream.begin(),
                            stream.begin() + static_cast<long>(size));
        ends.push_back(pool.streams.size());
    }
    for (std::size_t i = 0, start = 0; i < POOL_CHUNKS; start = ends[i++]) {
        pool.stream_of[i] = std::span(pool.streams).subspan(start, ends[i] - start);
    }
    return pool;
}

void encode(benchmark::State& state, const tromvel::Kernel& kernel, const Pool* pool) {
    if (!kernel.supported()) {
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
void decode(benchmark::State& state, const tromvel::Kernel& kernel, const Pool* pool) {
    if (!kernel.supported()) {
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

const bool registered = [] {
    // Made once, before any benchmark runs, and kept for the whole run: room for all of them
    // first, so that none moves.
    static std::vector<Pool> pools;
    pools.reserve(std::size(tromvel::bench::INPUTS));
    for (const auto& [input, make] : tromvel::bench::INPUTS) {
        const Pool& pool = pools.emplace_back(encoded(make()));
        for (const tromvel::Kernel& kernel : tromvel::ALL_KERNELS) {
            const std::string name = std::string(kernel.name) + "/" + input;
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
