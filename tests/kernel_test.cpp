// SPDX-License-Identifier: MIT
// Every kernel the processor runs, against the plain loop, over every length of a chunk.
#include "kernels/kernel.hpp"
#include "kernels/lanes.hpp"
#include "reference.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tromvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

} // namespace

static void PrintTo(const Kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

namespace {

constexpr std::uint8_t specials[] = {DC1, DC3, ESC};

class KernelTest : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " does not run on this processor";
        }
    }

    // The input is held in a buffer of exactly its size, so that a sanitizer sees any read
    // past its end.
    void expect_reference_bytes(const Bytes& input) const {
        std::array<std::uint8_t, ENCODED_MAX> expected{};
        std::array<std::uint8_t, ENCODED_MAX> actual{};
        const std::size_t expected_size = encode_chunk_with(REFERENCE_KERNEL, input, expected);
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

// Vector loads and stores at every alignment of the input and of the output.
TEST_P(KernelTest, MatchesTheReferenceAtEveryOffset) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution special(0.15);
    std::uniform_int_distribution<std::size_t> which(0, 2);
    std::vector<std::uint8_t> in(64 + CHUNK_SIZE);
    std::vector<std::uint8_t> expected(ENCODED_MAX);
    std::vector<std::uint8_t> out(64 + ENCODED_MAX);
    for (const std::size_t size : std::initializer_list<std::size_t>{1, 8, 63, 64, 65, 200, 1024}) {
        for (std::size_t in_offset = 0; in_offset < 64; ++in_offset) {
            for (std::size_t out_offset = 0; out_offset < 64; out_offset += 7) {
                const std::span<std::uint8_t> input(in.data() + in_offset, size);
                for (std::uint8_t& b : input) {
                    b = special(rng) ? specials[which(rng)] : static_cast<std::uint8_t>(byte(rng));
                }
                const std::size_t expected_size = encode_chunk_with(
                    REFERENCE_KERNEL, input, Encoded(expected.data(), ENCODED_MAX));
                const std::size_t actual_size = encode_chunk_with(
                    GetParam(), input, Encoded(out.data() + out_offset, ENCODED_MAX));
                ASSERT_EQ(actual_size, expected_size);
                ASSERT_TRUE(std::equal(expected.begin(),
                                       expected.begin() + static_cast<long>(expected_size),
                                       out.begin() + static_cast<long>(out_offset)))
                    << size << " bytes, input at " << in_offset << ", output at " << out_offset;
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
                             return std::string(param.param.name);
                         });

const Kernel* kernel_named(std::string_view name) {
    const auto found = std::ranges::find(ALL_KERNELS, name, &Kernel::name);
    return found != ALL_KERNELS.end() ? &*found : nullptr;
}

// The portable kernels are what is left everywhere else: were either reported missing, the
// encoder would have nothing to fall back on.
TEST(Dispatch, TheReferenceAndPortableKernelsRunEverywhere) {
    for (const char* const name : {"reference", "portable"}) {
        const Kernel* const kernel = kernel_named(name);
        ASSERT_NE(kernel, nullptr) << name;
        EXPECT_TRUE(kernel->supported()) << name;
    }
    EXPECT_STREQ(REFERENCE_KERNEL.name, "reference");
    EXPECT_TRUE(best_kernel().supported());
    EXPECT_STRNE(best_kernel().name, "reference");
}

// As measured, fastest first: each x86 kernel is chosen wherever it runs and was measured
// faster, ahead of those after it, which run there too. AVX-512 comes first in the table, or a
// processor where it was measured faster would not get it.
TEST(Dispatch, TakesTheFastestX86KernelThatRuns) {
    constexpr const char* fastest_first[] = {"avx512", "avx2", "ssse3", "sse2"};
    const Kernel* const avx512 = kernel_named("avx512");
    const Kernel* const avx2 = kernel_named("avx2");
    if (avx512 == nullptr || avx2 == nullptr) {
        GTEST_SKIP() << "no x86 kernels in this build";
    }
    EXPECT_LT(avx512, avx2) << "avx512 comes after avx2 in the table";
    for (const char* const name : {"avx2", "ssse3", "sse2"}) {
        EXPECT_TRUE(kernel_named(name)->preferred()) << name;
    }
    const auto chosen = [](const char* name) {
        const Kernel* const kernel = kernel_named(name);
        return kernel->preferred() && kernel->supported();
    };
    const char* const* const expected = std::ranges::find_if(fastest_first, chosen);
    ASSERT_NE(expected, std::end(fastest_first));
    EXPECT_STREQ(best_kernel().name, *expected);
}

// A lane type's flag set false is a way not taken, as much as one left out.
struct FlagsOff {
    static constexpr bool expands = false;
    static constexpr bool compacts = false;
    static constexpr bool classify_ahead = false;
};
struct FlagsOn {
    static constexpr bool expands = true;
    static constexpr bool compacts = true;
    static constexpr bool classify_ahead = true;
};
struct NoFlags {};
static_assert(!kernels::Expands<FlagsOff> && !kernels::Compacts<FlagsOff> &&
              !kernels::ClassifiesAhead<FlagsOff>);
static_assert(kernels::Expands<FlagsOn> && kernels::Compacts<FlagsOn> &&
              kernels::ClassifiesAhead<FlagsOn>);
static_assert(!kernels::Expands<NoFlags> && !kernels::Compacts<NoFlags> &&
              !kernels::ClassifiesAhead<NoFlags>);

// The build for an emulated processor says which kernel it must get.
TEST(Dispatch, ChoosesTheKernelExpectedOfThisProcessor) {
    const char* const expected = std::getenv("TROMVEL_EXPECTED_KERNEL");
    if (expected == nullptr || *expected == '\0') {
        GTEST_SKIP() << "no kernel expected: TROMVEL_EXPECTED_KERNEL is not set";
    }
    EXPECT_STREQ(best_kernel().name, expected);
}

} // namespace
} // namespace tromvel
