// SPDX-License-Identifier: MIT
// Every kernel against the plain loop on one chunk, the escaped bytes read back, the stream's
// properties, and the same bytes when the chunk is encoded in two pieces. The first input byte
// chooses where to cut; the rest, up to a chunk, is the input.
#include "fuzz_target.hpp"
#include "kernels/kernel.hpp"
#include "reference.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tromvel;
    if (size == 0) {
        return 0;
    }
    const std::size_t cut_seed = data[0];
    const std::span<const std::uint8_t> input(data + 1, std::min(size - 1, CHUNK_SIZE));

    std::array<std::uint8_t, ENCODED_MAX> expected{};
    const std::size_t length = encode_chunk_with(REFERENCE_KERNEL, input, expected);
    const std::span<const std::uint8_t> escaped(expected.data(), length);
    check(length == input.size() + static_cast<std::size_t>(std::ranges::count_if(
                                       input, [](std::uint8_t b) { return is_special(b); })));
    check(std::ranges::none_of(escaped, [](std::uint8_t b) { return b == DC1 || b == DC3; }));
    check(test::decoded(text(escaped)) == text(input));

    for (const Kernel& kernel : ALL_KERNELS) {
        if (!kernel.supported()) {
            continue;
        }
        std::array<std::uint8_t, ENCODED_MAX> actual{};
        const std::size_t actual_length = encode_chunk_with(kernel, input, actual);
        check(text({actual.data(), actual_length}) == text(escaped));

        const std::size_t cut = cut_seed * input.size() / 255;
        std::array<std::uint8_t, ENCODED_MAX> first{};
        std::array<std::uint8_t, ENCODED_MAX> second{};
        const std::size_t first_length = encode_chunk_with(kernel, input.first(cut), first);
        const std::size_t second_length = encode_chunk_with(kernel, input.subspan(cut), second);
        check(first_length + second_length == length);
        check(
            std::ranges::equal(std::span(first).first(first_length), escaped.first(first_length)));
        check(std::ranges::equal(std::span(second).first(second_length),
                                 escaped.subspan(first_length)));
    }
    return 0;
}
