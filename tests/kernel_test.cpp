// SPDX-License-Identifier: MIT
// Every kernel the processor runs, against the plain loop, over every length of a chunk.
#include "encoder.hpp"
#include "reference.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tromvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

} // namespace

static void PrintTo(Kernel kernel, std::ostream* out) {
    *out << kernel_name(kernel);
}

namespace {

constexpr std::uint8_t specials[] = {DC1, DC3, ESC};

class KernelTest : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!kernel_supported(GetParam())) {
            GTEST_SKIP() << kernel_name(GetParam()) << " does not run on this processor";
        }
    }

    // The input is held in a buffer of exactly its size, so that a sanitizer sees any read
    // past its end.
    void expect_reference_bytes(const Bytes& input) const {
        std::array<std::uint8_t, ENCODED_MAX> expected{};
        std::array<std::uint8_t, ENCODED_MAX> actual{};
        const std::size_t expected_size = encode_chunk_with(Kernel::reference, input, expected);
        const std::size_t actual_size = encode_chunk_with(GetParam(), input, actual);
        ASSERT_EQ(actual_size, expected_size) << "input of " << input.size() << " bytes";
        ASSERT_TRUE(std::equal(expected.begin(),
                               expected.begin() + static_cast<long>(expected_size), actual.begin()))
            << "input of " << input.size() << " bytes";
    }
};

TEST_P(KernelTest, MatchesTheReferenceAtEveryLength) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> which(0, 2);
    const auto fill = [&](std::size_t size, double density) {
        std::bernoulli_distribution special(density);
        Bytes input(size);
        for (std::uint8_t& b : input) {
            b = special(rng) ? specials[which(rng)] : static_cast<std::uint8_t>(byte(rng));
        }
        return input;
    };
    for (std::size_t size = 0; size <= CHUNK_SIZE; ++size) {
        for (const double density : {0.0, 0.02, 0.15, 0.5, 0.9, 1.0}) {
            expect_reference_bytes(fill(size, density));
        }
    }
}

// A special byte at every place in the first vectors of a chunk and at both of its ends.
TEST_P(KernelTest, FindsASpecialByteAtEveryPosition) {
    for (const std::uint8_t special : specials) {
        for (const std::size_t size : std::initializer_list<std::size_t>{
                 1, 2, 7, 8, 9, 31, 33, 64, 95, 130, 1000, 1023, CHUNK_SIZE}) {
            for (std::size_t at = 0; at < size; ++at) {
                if (at >= 130 && at + 130 < size) {
                    continue;
                }
                Bytes input(size, 'a');
                input[at] = special;
                expect_reference_bytes(input);
                // The same value with its top bit set is no special byte.
                input[at] = static_cast<std::uint8_t>(special | 0x80);
                expect_reference_bytes(input);
            }
        }
    }
}

TEST_P(KernelTest, MatchesThePlainReferenceOnAFullChunk) {
    std::mt19937 rng(2);
    for (int round = 0; round < 50; ++round) {
        const std::string input = test::random_input(rng, CHUNK_SIZE);
        std::array<std::uint8_t, ENCODED_MAX> out{};
        const std::size_t size = encode_chunk_with(
            GetParam(), {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size),
                  test::escaped(input));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(ALL_KERNELS),
                         [](const testing::TestParamInfo<Kernel>& param) {
                             return std::string(kernel_name(param.param));
                         });

} // namespace
} // namespace tromvel
