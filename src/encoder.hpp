// SPDX-License-Identifier: MIT
// The escaped stream: every byte as itself, except DC1, DC3 and ESC, which become ESC and a code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tromvel {

inline constexpr std::size_t CHUNK_SIZE = 1024;
inline constexpr std::size_t ENCODED_MAX = 2 * CHUNK_SIZE;
inline constexpr std::size_t TRAILER_SIZE = 2048;

inline constexpr std::uint8_t DC1 = 0x11;
inline constexpr std::uint8_t DC3 = 0x13;
inline constexpr std::uint8_t ESC = 0x1B;

// The buffer that takes one chunk's encoding, and later the trailer.
using Encoded = std::span<std::uint8_t, ENCODED_MAX>;

constexpr bool is_special(std::uint8_t byte) noexcept {
    return byte == DC1 || byte == DC3 || byte == ESC;
}

// The byte that follows ESC in place of a special byte.
constexpr std::uint8_t escape_code(std::uint8_t special) noexcept {
    return special == DC1 ? 0x00 : special == DC3 ? 0x01 : ESC;
}

// Encodes at most CHUNK_SIZE bytes from the start of `out` and returns how many it wrote.
std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept;

// The ways encode_chunk can do its work, all giving the same bytes: the plain loop, a portable
// one over 64-bit words, and vector ones. encode_chunk takes the best that the processor runs.
enum class Kernel { reference, portable, sse2, ssse3, avx2, avx512, neon };
inline constexpr Kernel ALL_KERNELS[] = {Kernel::reference, Kernel::portable, Kernel::sse2,
                                         Kernel::ssse3,     Kernel::avx2,     Kernel::avx512,
                                         Kernel::neon};

const char* kernel_name(Kernel kernel) noexcept;
bool kernel_supported(Kernel kernel) noexcept;
Kernel best_kernel() noexcept;

// encode_chunk with the kernel given, which must be supported.
std::size_t encode_chunk_with(Kernel kernel, std::span<const std::uint8_t> chunk,
                              Encoded out) noexcept;

// Zeroes `buffer` and writes all of it as the trailer; false if the stream took less.
bool write_trailer(std::FILE* out, Encoded buffer) noexcept;

} // namespace tromvel
