// SPDX-License-Identifier: MIT
// tromvel with a plain copy in place of the encoder: the same files, stream buffers and loop, so
// the fastest that this design can go. Its output is no escaped stream. Usage as tromvel's.
#include "commands/tromvel.hpp"

#include <cstdint>
#include <cstring>
#include <span>

int main(int argc, char** argv) {
    return tromvel::run(argc, argv, tromvel::REFERENCE_KERNEL,
                        [](const tromvel::Kernel&, std::span<const std::uint8_t> chunk,
                           tromvel::Encoded out) noexcept {
                            std::memcpy(out.data(), chunk.data(), chunk.size());
                            return chunk.size();
                        });
}
