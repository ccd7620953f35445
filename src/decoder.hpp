// SPDX-License-Identifier: MIT
// The escaped stream read back: the C decoder of include/tromvel/decode.h, and the kernels that
// do its work faster, each giving the same bytes and the same verdict on any split of a stream.
#pragma once

#include "encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <tromvel/decode.h>

namespace tromvel {

using Decoder = tromvel_decoder;

// As tromvel_decode, with the kernel given, which must be supported: decodes `in` into `out`,
// which has room for as many bytes, and returns how many it wrote. Bytes of `out` past those
// may be overwritten. `out` may be `in` itself, but then the C decoder does the work, slower.
std::size_t decode_with(Kernel kernel, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept;

// decode_with the best kernel that the processor runs.
std::size_t decode(Decoder& decoder, std::span<const std::uint8_t> in, std::uint8_t* out) noexcept;

} // namespace tromvel
