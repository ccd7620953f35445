// SPDX-License-Identifier: MIT
// Any input, encoded, decodes back to itself with the C decoder and every kernel, whole, cut in
// two where the first input byte says, and in pieces of a length it says. The rest of the input
// is the file.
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
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    std::vector<std::uint8_t> stream;
    std::array<std::uint8_t, ENCODED_MAX> out{};
    for (std::size_t at = 0; at < input.size(); at += CHUNK_SIZE) {
        const std::size_t got =
            encode_chunk(input.subspan(at, std::min(CHUNK_SIZE, input.size() - at)), out);
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<long>(got));
    }
    const std::vector<std::size_t> cuts[] = {
        {}, {seed * stream.size() / 255}, test::cuts_every(seed % 67 + 1, stream.size())};
    for (const Kernel& kernel : ALL_KERNELS) {
        if (!kernel.supported()) {
            continue;
        }
        for (const auto& at : cuts) {
            const test::Decoded outcome = test::decode_in_pieces(kernel, stream, at);
            check(std::ranges::equal(outcome.bytes, input));
            check(outcome.finished == TROMVEL_INTACT && outcome.taken == stream.size());
        }
    }
    return 0;
}
