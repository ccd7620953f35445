// SPDX-License-Identifier: MIT
// The encoder's kernels. Each encodes `size` bytes (at most CHUNK_SIZE) into `out`, which has room
// for twice as many, and returns how many bytes it wrote. All give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tromvel::kernels {

std::size_t portable(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
#if TROMVEL_X86_KERNELS
std::size_t sse2(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
std::size_t ssse3(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
std::size_t avx2(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
std::size_t avx512(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
#endif
#if TROMVEL_NEON_KERNEL
std::size_t neon(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;
#endif

} // namespace tromvel::kernels

// The decoder's kernels: each as tromvel_decode, for `out` that does not overlap `in`, and may
// write past the count it returns within `out`'s `size` bytes.
struct tromvel_decoder;

namespace tromvel::kernels {

std::size_t decode_portable(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                            std::uint8_t* out) noexcept;
#if TROMVEL_X86_KERNELS
std::size_t decode_sse2(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) noexcept;
std::size_t decode_ssse3(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out) noexcept;
std::size_t decode_avx2(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) noexcept;
std::size_t decode_avx512(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                          std::uint8_t* out) noexcept;
#endif
#if TROMVEL_NEON_KERNEL
std::size_t decode_neon(tromvel_decoder& decoder, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) noexcept;
#endif

} // namespace tromvel::kernels
