// SPDX-License-Identifier: MIT
// The kernels and the choice among them. The support tests are here, in a file built for every
// processor of the family, not in a kernel's own file, which may use instructions they ask for.
#include "kernels/kernel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#if TROMVEL_X86_KERNELS
#include <cpuid.h>
#endif

namespace tromvel {
namespace kernels {

// Each kernel's file defines its codec; only the table below says which are built.
extern const Codec PORTABLE, SSE2, SSSE3, AVX2, AVX512, NEON;

namespace {

bool everywhere() noexcept {
    return true;
}

bool never() noexcept {
    return false;
}

std::size_t decode_reference(Decoder& decoder, const std::uint8_t* in, std::size_t size,
                             std::uint8_t* out) noexcept {
    return tromvel_decode(&decoder, in, size, out);
}

constexpr Codec REFERENCE{encode_reference, decode_reference};

// The processor family's kernels, best first, as measured. The support tests ask the runtime,
// which reads the processor's answers once at start-up.
#if TROMVEL_X86_KERNELS
bool has_avx2() noexcept {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// Whether the system also saves and restores the 512-bit and mask registers: a processor may
// have AVX-512 that the system leaves switched off, and then the first such instruction faults.
// XCR0 bits 5-7: opmask, ZMM_Hi256, Hi16_ZMM. xgetbv faults unless the system has turned on
// XSAVE, which the runtime has seen where it reports AVX.
bool has_avx512() noexcept {
    if (!(__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
          __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
          __builtin_cpu_supports("avx"))) {
        return false;
    }
    unsigned low = 0;
    unsigned high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned ZMM_STATE = 0xE0;
    return (low & ZMM_STATE) == ZMM_STATE;
}

bool has_ssse3() noexcept {
    return __builtin_cpu_supports("ssse3");
}

// AMD's family 1Ah (Zen 5), the one processor on which AVX-512 has been measured faster than
// AVX2. Others with it split 512-bit work in halves or slow their clocks for it.
bool measured_faster_than_avx2() noexcept {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (!__builtin_cpu_is("amd") || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const unsigned base = (eax >> 8) & 0xFU;
    const unsigned family = base == 0xFU ? base + ((eax >> 20) & 0xFFU) : base;
    constexpr unsigned ZEN_5 = 0x1A;
    return family == ZEN_5;
}

constexpr auto FAMILY = std::to_array<Kernel>({
    // Faster than AVX2 on every input, both ways, where it was measured; tested and fuzzed
    // wherever it runs.
    {"avx512", has_avx512, &AVX512, measured_faster_than_avx2},
    {"avx2", has_avx2, &AVX2, everywhere},
    {"ssse3", has_ssse3, &SSSE3, everywhere},
    // Part of every x86-64 processor.
    {"sse2", everywhere, &SSE2, everywhere},
});
#elif TROMVEL_NEON_KERNEL
// Part of every AArch64 processor.
constexpr auto FAMILY = std::to_array<Kernel>({{"neon", everywhere, &NEON, everywhere}});
#else
constexpr std::array<Kernel, 0> FAMILY{};
#endif

// Then the kernels that run everywhere: the one left where no other runs, and the codec's own.
constexpr auto EVERYWHERE = std::to_array<Kernel>({
    {"portable", everywhere, &PORTABLE, everywhere},
    {"reference", everywhere, &REFERENCE, never},
});

template <std::size_t N, std::size_t M>
constexpr std::array<Kernel, N + M> join(const std::array<Kernel, N>& first,
                                         const std::array<Kernel, M>& second) {
    std::array<Kernel, N + M> both{};
    std::ranges::copy(second, std::ranges::copy(first, both.begin()).out);
    return both;
}

constexpr auto TABLE = join(FAMILY, EVERYWHERE);

// best_kernel() finds one, whatever the processor.
static_assert(std::ranges::any_of(TABLE, [](const Kernel& kernel) {
    return kernel.preferred == everywhere && kernel.supported == everywhere;
}));

} // namespace
} // namespace kernels

constinit const std::span<const Kernel> ALL_KERNELS{kernels::TABLE};
constinit const Kernel& REFERENCE_KERNEL = kernels::TABLE.back();

const Kernel& best_kernel() noexcept {
    // Kernels never chosen are never asked about, and the support tests stop at the first that
    // runs: xgetbv, which costs more in a virtual machine, runs only where the processor
    // reports AVX-512.
    return *std::ranges::find_if(kernels::TABLE, [](const Kernel& kernel) {
        return kernel.preferred() && kernel.supported();
    });
}

std::size_t encode_chunk_with(const Kernel& kernel, std::span<const std::uint8_t> chunk,
                              Encoded out) noexcept {
    return kernel.codec->encode(chunk.data(), chunk.size(), out.data());
}

std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept {
    return encode_chunk_with(best_kernel(), chunk, out);
}

std::size_t decode_with(const Kernel& kernel, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept {
    // The kernels read the input ahead of what they write: decoding in place is the C
    // decoder's alone, which reads each byte before it writes there.
    const auto from = reinterpret_cast<std::uintptr_t>(in.data());
    const auto to = reinterpret_cast<std::uintptr_t>(out);
    const bool overlap = to < from + in.size() && from < to + in.size();
    const DecodeFunction function = overlap ? kernels::decode_reference : kernel.codec->decode;
    return function(decoder, in.data(), in.size(), out);
}

} // namespace tromvel
