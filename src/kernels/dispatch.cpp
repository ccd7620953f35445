// SPDX-License-Identifier: MIT
#include "kernels/entries.hpp"
#include "kernels/kernel.hpp"

#include <algorithm>

namespace tromvel {

const char* kernel_name(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::reference:
        return "reference";
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::ssse3:
        return "ssse3";
    case Kernel::avx2:
        return "avx2";
    case Kernel::avx512:
        return "avx512";
    case Kernel::neon:
        return "neon";
    }
    return "?";
}

#if TROMVEL_X86_KERNELS
namespace {

// Whether the operating system saves and restores the 512-bit registers and the mask
// registers: a processor may have AVX-512 that the system leaves switched off, and then the
// first such instruction faults. XCR0 bits 5-7: opmask, ZMM_Hi256, Hi16_ZMM. xgetbv faults
// unless the system has turned on XSAVE, which the runtime has seen where it reports AVX.
bool zmm_state_enabled() noexcept {
    unsigned low = 0;
    unsigned high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned ZMM_STATE = 0xE0;
    return (low & ZMM_STATE) == ZMM_STATE;
}

// The runtime's flags are read once at start-up; xgetbv is asked each time, and costs more in
// a virtual machine, so the commands ask once a run.
bool avx512_supported() noexcept {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("avx") && zmm_state_enabled();
}

} // namespace
#endif

bool kernel_supported(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::reference:
    case Kernel::portable:
        return true;
    case Kernel::sse2:
        return TROMVEL_X86_KERNELS != 0;
#if TROMVEL_X86_KERNELS
    // The processor's answers, read once by the runtime at start-up: cheap to ask per chunk.
    case Kernel::ssse3:
        return static_cast<bool>(__builtin_cpu_supports("ssse3"));
    case Kernel::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    case Kernel::avx512:
        return avx512_supported();
#else
    case Kernel::ssse3:
    case Kernel::avx2:
    case Kernel::avx512:
        return false;
#endif
    case Kernel::neon:
        // Part of every AArch64 processor: there is nothing to ask.
        return TROMVEL_NEON_KERNEL != 0;
    }
    return false;
}

Kernel best_kernel() noexcept {
    // Fastest first, as measured. The portable kernel runs everywhere, so it is what is left,
    // not searched for. AVX-512 is left out: on the one processor that has measured it, it is
    // slower than AVX2, which every processor with it also has. encode_chunk_with still runs
    // it, and its tests and fuzzing take it wherever it runs.
    constexpr Kernel preferred[] = {Kernel::avx2, Kernel::ssse3, Kernel::sse2, Kernel::neon};
    const auto* const found = std::ranges::find_if(preferred, kernel_supported);
    return found != std::ranges::end(preferred) ? *found : Kernel::portable;
}

std::size_t encode_chunk_with(Kernel kernel, std::span<const std::uint8_t> chunk,
                              Encoded out) noexcept {
    using Function = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;
    Function function = kernels::portable;
    switch (kernel) {
    case Kernel::reference:
        function = encode_reference;
        break;
    case Kernel::portable:
        break;
#if TROMVEL_X86_KERNELS
    case Kernel::sse2:
        function = kernels::sse2;
        break;
    case Kernel::ssse3:
        function = kernels::ssse3;
        break;
    case Kernel::avx2:
        function = kernels::avx2;
        break;
    case Kernel::avx512:
        function = kernels::avx512;
        break;
#else
    case Kernel::sse2:
    case Kernel::ssse3:
    case Kernel::avx2:
    case Kernel::avx512:
        break;
#endif
    case Kernel::neon:
#if TROMVEL_NEON_KERNEL
        function = kernels::neon;
#endif
        break;
    }
    return function(chunk.data(), chunk.size(), out.data());
}

std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept {
    return encode_chunk_with(best_kernel(), chunk, out);
}

} // namespace tromvel
