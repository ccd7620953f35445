// SPDX-License-Identifier: MIT
// Arbitrary bytes as a stream: every kernel gives what the C decoder gives, whole, cut in two
// where the first input byte says, and in pieces of a length it says; where the stream is
// intact, encoding what came out gives the stream back. The rest of the input is the stream.
#include "decoded.hpp"
#include "fuzz_target.hpp"
#include "kernels/kernel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tromvel;
    if (size == 0) {
        return 0;
    }
    const std::size_t seed = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const test::Decoded expected = test::decode_in_pieces(REFERENCE_KERNEL, stream);
    const std::vector<std::size_t> cuts[] = {{seed * stream.size() / 255},
                                             test::cuts_every(seed % 67 + 1, stream.size())};
    for (const Kernel& kernel : ALL_KERNELS) {
        if (!kernel.supported()) {
            continue;
        }
        check(test::decode_in_pieces(kernel, stream) == expected);
        for (const auto& at : cuts) {
            check(test::same_result(test::decode_in_pieces(kernel, stream, at), expected));
            check(test::decode_in_pieces(kernel, stream, at) ==
                  test::decode_in_pieces(REFERENCE_KERNEL, stream, at));
        }
    }
    if (expected.finished == TROMVEL_INTACT) {
        std::vector<std::uint8_t> encoded;
        std::array<std::uint8_t, ENCODED_MAX> out{};
        for (std::size_t at = 0; at < expected.bytes.size(); at += CHUNK_SIZE) {
            const std::size_t length = std::min(CHUNK_SIZE, expected.bytes.size() - at);
            const std::size_t got = encode_chunk({expected.bytes.data() + at, length}, out);
            encoded.insert(encoded.end(), out.begin(), out.begin() + static_cast<long>(got));
        }
        check(std::ranges::equal(encoded, stream));
    }
    return 0;
}
