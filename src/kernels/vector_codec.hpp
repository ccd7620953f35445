// SPDX-License-Identifier: MIT
// A kernel's codec: the encoder and the decoder written once, over the lane types of the one file
// that includes this, which alone is compiled for their instruction set.
#pragma once

#include "kernels/kernel.hpp"
#include "kernels/lanes.hpp"
#include "kernels/vector_decode.hpp"
#include "kernels/vector_encode.hpp"

#include <cstddef>
#include <cstdint>

namespace tromvel::kernels {
// Each file's copy is its own: built with that file's instructions, never shared with another's.
namespace { // NOLINT(cert-dcl59-cpp)

template <EncodeLanes Encoding, DecodeLanes Decoding>
struct VectorCodec {
    static std::size_t encode(const std::uint8_t* in, std::size_t size,
                              std::uint8_t* out) noexcept {
        return vector_encode<Encoding>(in, size, out);
    }
    static std::size_t decode(Decoder& decoder, const std::uint8_t* in, std::size_t size,
                              std::uint8_t* out) noexcept {
        return vector_decode<Decoding>(decoder, in, size, out);
    }
    static constexpr Codec CODEC{encode, decode};
};

} // namespace
} // namespace tromvel::kernels
