// SPDX-License-Identifier: MIT
// The kernels that encode and decode the stream, and the choice among them.
#pragma once

#include "codec/format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tromvel {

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

// As tromvel_decode, with the kernel given, which must be supported: decodes `in` into `out`,
// which has room for as many bytes, and returns how many it wrote. Bytes of `out` past those
// may be overwritten. `out` may be `in` itself, but then the C decoder does the work, slower.
std::size_t decode_with(Kernel kernel, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept;

// decode_with the best kernel that the processor runs.
std::size_t decode(Decoder& decoder, std::span<const std::uint8_t> in, std::uint8_t* out) noexcept;

} // namespace tromvel
