// SPDX-License-Identifier: MIT
// Every decoding kernel the processor runs, against the C decoder, over every length, offset,
// place of damage and split of a stream.
#include "decoded.hpp"
#include "kernels/kernel.hpp"
#include "reference.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tromvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

} // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Kernel, outside the unnamed one.
static void PrintTo(const Kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

namespace test {

// The one-byte fields are widened to int, since a stream would print them as characters. std::dec
// undoes std::hex for the numbers that follow.
static void PrintTo(const Decoded& o, std::ostream* out) {
    *out << o.bytes.size() << " bytes in " << o.counts.size() << " calls, taken " << o.taken
         << ", status " << o.status << " at " << o.damage_at << " (0x" << std::hex
         << int{o.damage_byte} << std::dec << "), in_escape " << int{o.in_escape} << ", finished "
         << o.finished << " at " << o.finished_at;
}

} // namespace test

namespace {

using test::Decoded;

// Without cuts the whole stream goes to the kernel in one call.
Decoded run(const Kernel& kernel, const Bytes& stream, const std::vector<std::size_t>& cuts = {},
            std::size_t offset = 0) {
    return test::decode_in_pieces(kernel, stream, cuts, offset);
}

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The bytes that escaping turns into two: 0x11 into 1B 00, 0x13 into 1B 01, 0x1B into 1B 1B.
constexpr std::uint8_t specials[] = {0x11, 0x13, 0x1B};

// The stream of random bytes where special ones come with the density given, cut to `size`:
// the cut may fall inside an escape.
Bytes stream_of_size(std::mt19937& rng, std::size_t size, double density) {
    std::bernoulli_distribution special(density);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> which(0, 2);
    std::string input(size, '\0');
    for (char& c : input) {
        c = static_cast<char>(special(rng) ? specials[which(rng)] : byte(rng));
    }
    Bytes stream = bytes_of(test::escaped(input));
    // Escaping never shortens the input, so this only cuts. With size 1 and the input 0x11, the
    // escaped form is 1B 00 and the stream is a lone 1B, which ends inside an escape.
    stream.resize(size);
    return stream;
}

// At 0.0 special bytes still turn up, about 3 in 256, because the plain draw covers all byte
// values; at 1.0 the stream is nothing but escapes.
constexpr double densities[] = {0.0, 0.02, 0.15, 0.5, 0.9, 1.0};

class DecodeKernelTest : public testing::TestWithParam<Kernel> {
protected:
    // A skip in SetUp keeps the test body from running, so no kernel is called on a processor that
    // lacks its instructions.
    void SetUp() override {
        if (!GetParam().supported()) {
            GTEST_SKIP() << GetParam().name << " does not run on this processor";
        }
    }

    // The reference gets the same cuts, so the count of each call is compared as well as the
    // bytes. It gets no offset, which moves only the buffers and must not change the result. A
    // failed assertion here returns from this helper alone, and the caller's loops go on.
    void expect_reference(const Bytes& stream, const std::vector<std::size_t>& cuts = {},
                          std::size_t offset = 0) const {
        ASSERT_EQ(run(GetParam(), stream, cuts, offset), run(REFERENCE_KERNEL, stream, cuts))
            << "stream of " << stream.size() << " bytes in " << cuts.size() + 1
            << " pieces, offset " << offset;
    }
};

TEST_P(DecodeKernelTest, MatchesTheReferenceAtEveryLength) {
    std::mt19937 rng(1);
    for (std::size_t size = 0; size <= 1100; ++size) {
        for (const double density : densities) {
            const Bytes stream = stream_of_size(rng, size, density);
            expect_reference(stream);
            // Held to the plain decoder of the tests, too, where the stream is whole.
            const Decoded outcome = run(GetParam(), stream);
            const std::optional<std::string> plain =
                test::decoded({reinterpret_cast<const char*>(stream.data()), stream.size()});
            // A stream cut inside an escape has no plain decoding, and then the kernel must not
            // finish intact either.
            ASSERT_EQ(outcome.finished == TROMVEL_INTACT, plain.has_value()) << size;
            if (plain) {
                ASSERT_EQ(outcome.bytes, bytes_of(*plain)) << size;
            }
        }
    }
}

TEST_P(DecodeKernelTest, MatchesTheReferenceAtEveryOffset) {
    std::mt19937 rng(2);
    // Starts at 1 because offset 0 is what the test of every length uses.
    for (std::size_t offset = 1; offset < 64; ++offset) {
        for (std::size_t size = 0; size <= 300; ++size) {
            expect_reference(stream_of_size(rng, size, 0.3), {}, offset);
        }
    }
}

// Each byte of a stream in turn made a byte that damages it, or may: a flow byte, a code that
// is none, a 0x1B that opens or closes an escape elsewhere.
TEST_P(DecodeKernelTest, FindsDamageAtEveryPosition) {
    // 0x02 and 0x1C are harmless as plain bytes and damage only as the code of an escape. 0x9B and
    // 0x91 are 0x1B and 0x11 with the top bit set, and must not be taken for them.
    constexpr std::uint8_t damage[] = {0x11, 0x13, 0x02, 0x1C, 0x9B, 0x91, 0x00, 0x01, 0x1B};
    std::mt19937 rng(3);
    for (const std::size_t size :
         std::initializer_list<std::size_t>{1, 2, 63, 64, 65, 127, 128, 129, 200, 1100}) {
        for (const double density : {0.0, 0.15, 1.0}) {
            const Bytes stream = stream_of_size(rng, size, density);
            for (std::size_t at = 0; at < size; ++at) {
                for (const std::uint8_t byte : damage) {
                    // A fresh copy each time, so that exactly one place differs from the undamaged
                    // stream.
                    Bytes damaged = stream;
                    damaged[at] = byte;
                    expect_reference(damaged);
                }
            }
        }
    }
}

// An escape left open at the end, after every length of stream.
TEST_P(DecodeKernelTest, EndsInsideAnEscapeAtEveryLength) {
    std::mt19937 rng(4);
    for (std::size_t size = 0; size <= 300; ++size) {
        Bytes stream = bytes_of(test::escaped(test::random_input(rng, size)));
        // The escaped text is complete in itself, so the added 1B always opens a new escape.
        // Damage is then expected at that last byte: at 0 when the text is empty.
        stream.push_back(0x1B);
        const Decoded outcome = run(GetParam(), stream);
        ASSERT_EQ(outcome, run(REFERENCE_KERNEL, stream)) << size;
        ASSERT_EQ(outcome.finished, TROMVEL_CUT_ESCAPE) << size;
        ASSERT_EQ(outcome.finished_at, stream.size() - 1) << size;
    }
}

TEST_P(DecodeKernelTest, MatchesTheReferenceOnEveryCutInTwo) {
    std::mt19937 rng(5);
    for (const std::size_t size : std::initializer_list<std::size_t>{0, 1, 2, 3, 64, 129, 300}) {
        for (const double density : densities) {
            Bytes stream = stream_of_size(rng, size, density);
            const Bytes whole = run(REFERENCE_KERNEL, stream).bytes;
            // Cuts at 0 and at size are included, which makes one of the two calls an empty one.
            for (std::size_t cut = 0; cut <= size; ++cut) {
                expect_reference(stream, {cut});
                // The C decoder itself gives the same bytes on any split.
                ASSERT_EQ(run(REFERENCE_KERNEL, stream, {cut}).bytes, whole) << cut;
            }
            // An empty stream has no byte to damage. For size 300 the damage sits at 150, so the
            // cut at 150 makes it the first byte of the second piece.
            if (size > 0) {
                // Damage after the cut, before it, and right at it.
                stream[size / 2] = 0x13;
                for (std::size_t cut = 0; cut <= size; ++cut) {
                    expect_reference(stream, {cut});
                }
            }
        }
    }
}

TEST_P(DecodeKernelTest, MatchesTheReferenceOnRandomSplits) {
    std::mt19937 rng(6);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 1100)(rng);
        const double density = densities[static_cast<std::size_t>(round) % std::size(densities)];
        Bytes stream = stream_of_size(rng, size, density);
        // One round in four is damaged, at a random place.
        if (round % 4 == 0 && size > 0) {
            stream[std::uniform_int_distribution<std::size_t>(0, size - 1)(rng)] = 0x11;
        }
        // Places may repeat or fall on either end, which gives empty pieces. They must be sorted,
        // since decode_in_pieces subtracts each cut from the next and the unsigned difference
        // would wrap.
        std::uniform_int_distribution<std::size_t> place(0, size);
        std::vector<std::size_t> cuts(std::uniform_int_distribution<std::size_t>(1, 30)(rng));
        std::ranges::generate(cuts, [&] { return place(rng); });
        std::ranges::sort(cuts);
        expect_reference(stream, cuts);
        // Counts per call depend on the split, so same_result leaves them out and compares the
        // rest with the decoding in one call.
        ASSERT_TRUE(
            test::same_result(run(REFERENCE_KERNEL, stream, cuts), run(REFERENCE_KERNEL, stream)))
            << round;
    }
}

// In place, as the C decoder allows.
TEST_P(DecodeKernelTest, DecodesInPlace) {
    std::mt19937 rng(7);
    for (std::size_t size = 0; size <= 300; ++size) {
        const Bytes stream = stream_of_size(rng, size, 0.5);
        Bytes buffer = stream;
        Decoder decoder;
        tromvel_decoder_init(&decoder);
        // Input and output are the same memory, so a kernel that stored past the bytes it had
        // already read would spoil its own input. The reference below decodes between separate
        // buffers.
        const std::size_t got = decode_with(GetParam(), decoder, buffer, buffer.data());
        buffer.resize(got);
        const Decoded expected = run(REFERENCE_KERNEL, stream);
        ASSERT_EQ(buffer, expected.bytes) << size;
        ASSERT_EQ(decoder.status, expected.status) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DecodeKernelTest, testing::ValuesIn(ALL_KERNELS),
                         [](const testing::TestParamInfo<Kernel>& param) {
                             // The name becomes part of the test's name, so each kernel needs a
                             // unique one made of letters, digits and underscores.
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace tromvel
