// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"
#include "kernels/kernel.hpp"
#include "reference.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace tromvel {
namespace {

using Buffer = std::array<std::uint8_t, ENCODED_MAX>;

// Encodes `input` in chunks of at most CHUNK_SIZE bytes, cut where `cuts` says.
std::string encode(std::string_view input, std::mt19937* cuts = nullptr) {
    std::string out;
    Buffer buffer{};
    while (!input.empty()) {
        std::size_t take = std::min(input.size(), CHUNK_SIZE);
        if (cuts != nullptr) {
            // At least 1, since a piece of no bytes would leave the input as it is and the loop
            // would not end.
            take = std::uniform_int_distribution<std::size_t>(1, take)(*cuts);
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
        const std::size_t size = encode_chunk({bytes, take}, buffer);
        // The buffer is used again for each piece and may still hold bytes of a longer one, so
        // only the first `size` are taken.
        out.append(reinterpret_cast<const char*>(buffer.data()), size);
        input.remove_prefix(take);
    }
    return out;
}

TEST(EncodeChunk, Table) {
    using namespace std::string_literals;
    struct Case {
        std::string input;
        std::string expected;
    };
    // The three escaped values become 0x1B and a code, and their neighbours pass unchanged. An
    // input that already holds 1B 00 must give 1B 1B 00, or it could not be told from an escaped
    // 0x11.
    const Case cases[] = {
        {"", ""},
        {"\x11\x13\x1b"s, "\x1b\x00\x1b\x01\x1b\x1b"s},
        {"\x1b\x00"s, "\x1b\x1b\x00"s},
        {"\x00\x01\x10\x12\x14\x1a\x1c\x91\x93\x9b\xff"s,
         "\x00\x01\x10\x12\x14\x1a\x1c\x91\x93\x9b\xff"s},
        {"a\x11"s, "a\x1b\x00"s},
        {std::string(1024, '\x1b'), std::string(2048, '\x1b')},
        {std::string(1024, 'x') + "\x11"s, std::string(1024, 'x') + "\x1b\x00"s},
        {std::string(3000, '\0'), std::string(3000, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input of " << c.input.size() << " bytes");
        EXPECT_EQ(encode(c.input), c.expected);
    }
}

TEST(EncodeChunk, EveryByteValueMatchesTheReference) {
    std::string all(256, '\0');
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<char>(i);
    }
    EXPECT_EQ(encode(all), test::escaped(all));
}

TEST(EncodeChunk, ChunkOfEscapesFillsTheBufferToItsLastByte) {
    // An escaped byte takes two, so a full chunk of nothing else gives the longest output a chunk
    // can have.
    const std::array<std::uint8_t, CHUNK_SIZE> chunk = [] {
        std::array<std::uint8_t, CHUNK_SIZE> all{};
        all.fill(ESC);
        return all;
    }();
    Buffer buffer{};
    EXPECT_EQ(encode_chunk(chunk, buffer), ENCODED_MAX);
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == ESC; }));
}

TEST(EncodeChunk, AnySplitGivesTheEncodingOfTheWhole) {
    // The seed is fixed, so a round that fails does so again on the next run.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 5000)(rng);
        const std::string input = test::random_input(rng, size);
        const std::string whole = test::escaped(input);
        ASSERT_EQ(encode(input), whole) << "size " << size;
        // The cuts come from the same generator as the input, so they differ from round to round.
        ASSERT_EQ(encode(input, &rng), whole) << "size " << size;
    }
}

TEST(WriteTrailer, ClearsTheBufferAndWritesItWhole) {
    Buffer buffer{};
    // Filled with a value other than zero, so that the check below can tell a cleared buffer from
    // one left alone.
    buffer.fill(0xA5);
    std::array<char, 2 * TRAILER_SIZE> sink{};
    sink.fill('x');
    std::FILE* out = fmemopen(sink.data(), sink.size(), "wb");
    ASSERT_NE(out, nullptr);
    Output out_end{out};
    EXPECT_TRUE(write_trailer(out_end, buffer));
    // Until the close, written bytes may still wait in the stream's own buffer, so the sink is
    // looked at after it.
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(sink.data(), TRAILER_SIZE), std::string(TRAILER_SIZE, '\0'));
}

TEST(WriteTrailer, ReportsAShortWrite) {
    Buffer buffer{};
    std::array<char, 100> sink{};
    std::FILE* out = fmemopen(sink.data(), sink.size(), "wb");
    ASSERT_NE(out, nullptr);
    // Without buffering, the write that does not fit in 100 bytes fails inside write_trailer; with
    // it, the failure could wait until the close.
    ASSERT_EQ(std::setvbuf(out, nullptr, _IONBF, 0), 0);
    Output out_end{out};
    EXPECT_FALSE(write_trailer(out_end, buffer));
    std::fclose(out);
}

} // namespace
} // namespace tromvel
