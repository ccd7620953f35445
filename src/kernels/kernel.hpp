// SPDX-License-Identifier: MIT
// The kernels that encode and decode the stream, and the choice among them.
#pragma once

#include "codec/format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tromvel {

// A kernel's encoder: at most CHUNK_SIZE bytes of `in` into `out`, which has room for twice as
// many; returns how many bytes it wrote. Every kernel gives the reference encoder's bytes.
using EncodeFunction = std::size_t (*)(const std::uint8_t* in, std::size_t size,
                                       std::uint8_t* out) noexcept;
// A kernel's decoder: as tromvel_decode, for `out` that does not overlap `in`, and it may write
// past the count it returns within `out`'s `size` bytes.
using DecodeFunction = std::size_t (*)(Decoder& decoder, const std::uint8_t* in, std::size_t size,
                                       std::uint8_t* out) noexcept;

// What each kernel's file defines.
struct Codec {
    EncodeFunction encode;
    DecodeFunction decode;
};

// An entry of the table in kernels/table.cpp.
struct Kernel {
    const char* name;
    // Whether this processor, and its system, run it.
    bool (*supported)() noexcept;
    const Codec* codec;
    // Whether best_kernel() may take it on this processor: not where it measured slower than a
    // kernel after it in the table that every processor with it runs too, nor where it was
    // never measured faster.
    bool (*preferred)() noexcept;
};

// Every kernel built for this processor, best first, with the portable kernel and the reference
// last: the portable one runs everywhere.
extern const std::span<const Kernel> ALL_KERNELS;

// The codec's own loops, which every kernel must agree with; never chosen.
extern const Kernel& REFERENCE_KERNEL;

// The first preferred kernel of ALL_KERNELS that the processor runs. The commands ask once, at
// their start, and hand it down.
const Kernel& best_kernel() noexcept;

// Encodes at most CHUNK_SIZE bytes from the start of `out` with the kernel given, which must be
// supported, and returns how many it wrote.
std::size_t encode_chunk_with(const Kernel& kernel, std::span<const std::uint8_t> chunk,
                              Encoded out) noexcept;

// encode_chunk_with the best kernel.
std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept;

// As tromvel_decode, with the kernel given, which must be supported: decodes `in` into `out`,
// which has room for as many bytes, and returns how many it wrote. Bytes of `out` past those
// may be overwritten. `out` may be `in` itself, but then the C decoder does the work, slower.
std::size_t decode_with(const Kernel& kernel, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept;

} // namespace tromvel
