// SPDX-License-Identifier: MIT
// Sixteen lanes, SSE2: every x86-64 processor has it.
#include "kernels/sse2_lanes.hpp"
#include "kernels/vector_codec.hpp"
#include "kernels/x86_decode_lanes.hpp"
#include "kernels/x86_lanes.hpp"

namespace tromvel::kernels {
namespace {

using Encoding = X86Lanes<Sse2>;
using Decoding = X86DecodeLanes<Sse2Decoding<Sse2>>;
static_assert(EncodeLanes<Encoding> && DecodeLanes<Decoding>);

} // namespace

extern constinit const Codec SSE2 = VectorCodec<Encoding, Decoding>::CODEC;

} // namespace tromvel::kernels
