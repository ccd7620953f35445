// SPDX-License-Identifier: MIT
#include "encoder.hpp"

#include "kernels.hpp"

#include <algorithm>

namespace tromvel {

// Encodes chunks and picks the kernel that does it. encode_chunk asks best_kernel at each call,
// while encode_chunk_with takes the caller's choice and maps it to a function; all the kernels
// share one signature. The buffer serves twice, for each chunk's encoding and at the end for the
// trailer, and these assertions tie its size to both uses.
static_assert(ENCODED_MAX == 2 * CHUNK_SIZE, "a chunk of nothing but special bytes must fit");
static_assert(TRAILER_SIZE == ENCODED_MAX, "the trailer is the whole encoded buffer");

// Needs room for twice `size` in `out`, as each special byte becomes two: 0x41 0x13 goes out as
// 0x41 0x1B 0x01, and 3 is returned.
std::size_t kernels::reference(const std::uint8_t* in, std::size_t size,
                               std::uint8_t* out) noexcept {
    std::size_t n = 0;
    for (const std::uint8_t byte : std::span(in, size)) {
        if (is_special(byte)) {
            out[n++] = ESC;
            out[n++] = escape_code(byte);
        } else {
            out[n++] = byte;
        }
    }
    return n;
}

const char* kernel_name(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::reference:
        return "reference";
    case Kernel::portable:
        return "portable";
    case Kernel::sse2:
        return "sse2";
    case Kernel::avx2:
        return "avx2";
    case Kernel::neon:
        return "neon";
    }
    return "?";
}

bool kernel_supported(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::reference:
    case Kernel::portable:
        return true;
    // Settled when the program is built; the processor is not asked.
    case Kernel::sse2:
        return TROMVEL_X86_KERNELS != 0;
    case Kernel::avx2:
#if TROMVEL_X86_KERNELS
        // The processor's answer, read once by the runtime at start-up: cheap to ask per chunk.
        return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
        return false;
#endif
    case Kernel::neon:
        // Part of every AArch64 processor: there is nothing to ask.
        return TROMVEL_NEON_KERNEL != 0;
    }
    return false;
}

Kernel best_kernel() noexcept {
    // Best first; the portable kernel runs everywhere, so one is always found.
    constexpr Kernel preferred[] = {Kernel::avx2, Kernel::sse2, Kernel::neon, Kernel::portable};
    return *std::ranges::find_if(preferred, kernel_supported);
}

std::size_t encode_chunk_with(Kernel kernel, std::span<const std::uint8_t> chunk,
                              Encoded out) noexcept {
    using Function = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint8_t*) noexcept;
    // Stays the choice wherever the switch sets no other, as for sse2 in a build without the x86
    // kernels.
    Function function = kernels::portable;
    switch (kernel) {
    case Kernel::reference:
        function = kernels::reference;
        break;
    case Kernel::portable:
        break;
#if TROMVEL_X86_KERNELS
    case Kernel::sse2:
        function = kernels::sse2;
        break;
    case Kernel::avx2:
        function = kernels::avx2;
        break;
#else
    case Kernel::sse2:
    case Kernel::avx2:
        break;
#endif
    case Kernel::neon:
#if TROMVEL_NEON_KERNEL
        function = kernels::neon;
#endif
        break;
    }
    // The kernel gets bare pointers and no size for `out`, so the chunk must hold at most
    // CHUNK_SIZE bytes: 1024 special ones fill all 2048.
    return function(chunk.data(), chunk.size(), out.data());
}

std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept {
    return encode_chunk_with(best_kernel(), chunk, out);
}

// Overwrites what `buffer` held, so the last chunk must be written first. True means only that the
// stream took the bytes: a later flush can still fail.
bool write_trailer(std::FILE* out, Encoded buffer) noexcept {
    std::ranges::fill(buffer, std::uint8_t{0});
    return std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
}

} // namespace tromvel
