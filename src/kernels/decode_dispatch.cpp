// SPDX-License-Identifier: MIT
#include "kernels/entries.hpp"
#include "kernels/kernel.hpp"

#include <cstdint>

namespace tromvel {
namespace {

using Function = std::size_t (*)(Decoder&, const std::uint8_t*, std::size_t,
                                 std::uint8_t*) noexcept;

// Adapts tromvel_decode, which takes the decoder by pointer, to the signature that the table of
// kernels shares.
std::size_t reference(Decoder& decoder, const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out) noexcept {
    return tromvel_decode(&decoder, in, size, out);
}

// Each kernel's own decoder.
Function decoder_of(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::reference:
        return reference;
    case Kernel::portable:
        return kernels::decode_portable;
#if TROMVEL_X86_KERNELS
    case Kernel::sse2:
        return kernels::decode_sse2;
    case Kernel::ssse3:
        return kernels::decode_ssse3;
    case Kernel::avx2:
        return kernels::decode_avx2;
    case Kernel::avx512:
        return kernels::decode_avx512;
#else
    // The x86 entries are declared only where TROMVEL_X86_KERNELS is set, so elsewhere these names
    // must not appear; the portable decoder takes their place.
    case Kernel::sse2:
    case Kernel::ssse3:
    case Kernel::avx2:
    case Kernel::avx512:
        return kernels::decode_portable;
#endif
    case Kernel::neon:
#if TROMVEL_NEON_KERNEL
        return kernels::decode_neon;
#else
        return kernels::decode_portable;
#endif
    }
    // Reached only by a value that is none of the enumerators.
    return kernels::decode_portable;
}

} // namespace

std::size_t decode_with(Kernel kernel, Decoder& decoder, std::span<const std::uint8_t> in,
                        std::uint8_t* out) noexcept {
    // The kernels read the input ahead of what they write: decoding in place is the C
    // decoder's alone, which reads each byte before it writes there.
    const auto from = reinterpret_cast<std::uintptr_t>(in.data());
    const auto to = reinterpret_cast<std::uintptr_t>(out);
    // Half-open ranges, both in.size() long, compared as integers because ordering pointers into
    // unrelated arrays is unspecified. With 16 bytes at 100, `out` at 115 overlaps and at 116 does
    // not; empty input never does.
    const bool overlap = to < from + in.size() && from < to + in.size();
    // On overlap the kernel asked for is ignored. Otherwise nothing here checks that the processor
    // runs it: the caller must.
    const Function function = overlap ? reference : decoder_of(kernel);
    return function(decoder, in.data(), in.size(), out);
}

std::size_t decode(Decoder& decoder, std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
    return decode_with(best_kernel(), decoder, in, out);
}

} // namespace tromvel
