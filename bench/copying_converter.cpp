// SPDX-License-Identifier: MIT
// tromvel with a plain copy in place of the encoder: the same files, stream buffers and loop, so
// the fastest that this design can go. Its output is no escaped stream. Usage as tromvel's.
#include "commands/tromvel.hpp"
#include "kernels/kernel.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

std::size_t copy(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept {
    std::memcpy(out, in, size);
    return size;
}

// A kernel that copies, never in the table.
constexpr tromvel::Codec COPYING{copy, nullptr};
bool everywhere() noexcept {
    return true;
}
bool never() noexcept {
    return false;
}
constexpr tromvel::Kernel COPYING_KERNEL{"copying", everywhere, &COPYING, never};

} // namespace

int main(int argc, char** argv) {
    return tromvel::run_tromvel(argc, argv, COPYING_KERNEL);
}
