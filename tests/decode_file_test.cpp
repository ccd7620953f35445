// SPDX-License-Identifier: MIT
// untromvel's loop over streams that fail where a test says: what it finds first, and what it
// wrote before that.
#include "commands/untromvel.hpp"
#include "memory_stream.hpp"
#include "reference.hpp"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace tromvel {
namespace {

TEST(DecodeFile, StopsAtTheFirstFailureOrDamage) {
    std::mt19937 rng(5);
    const std::string file = std::string(100, 'a') + test::random_input(rng, 3 * DECODE_BLOCK);
    const std::string stream = test::stream_of(file);
    std::string flow = stream;
    flow[100] = '\x13';
    // Among the bytes held back, in the trailer: damage still, seen before the read after it,
    // once all before it is written, the trailer's zeros too.
    const std::size_t late = stream.size() - 1000;
    std::string late_flow = stream;
    late_flow[late] = '\x11';
    const int at_the_end = static_cast<int>((stream.size() + CHUNK_SIZE - 1) / CHUNK_SIZE);
    const std::string before_late = file + std::string(TRAILER_SIZE - 1000, '\0');
    // The memory stream brings a chunk a read call: five of them are more than the trailer held
    // back, and so are decoded before the failed read is seen.
    constexpr int after_five = 5;
    const std::string five = *test::decoded(stream.substr(0, 5 * CHUNK_SIZE - TRAILER_SIZE));
    struct Case {
        const char* what;
        std::string stream;
        int fail_read;
        int fail_write;
        Outcome outcome;
        Damage damage;
        std::string written;
        std::size_t at = 100;
    };
    const Case cases[] = {
        {"none", stream, -1, -1, Outcome::ok, Damage::none, file},
        {"first read", stream, 0, -1, Outcome::read_failed, Damage::none, ""},
        {"a read after five", stream, after_five, -1, Outcome::read_failed, Damage::none, five},
        {"damage, then a failed read", flow, after_five, -1, Outcome::ok, Damage::flow_byte,
         file.substr(0, 100)},
        {"damage held back", late_flow, -1, -1, Outcome::ok, Damage::flow_byte, before_late, late},
        {"damage held back, then a failed read", late_flow, at_the_end, -1, Outcome::ok,
         Damage::flow_byte, before_late, late},
        {"first write", stream, -1, 0, Outcome::write_failed, Damage::none, ""},
        {"a write before damage", flow, -1, 0, Outcome::write_failed, Damage::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::MemoryFile in;
        in.data = c.stream;
        in.fail_read = c.fail_read;
        test::MemoryFile out;
        out.fail_write = c.fail_write;
        Input input{test::open_memory(in, "r"), {}};
        std::FILE* const out_stream = test::open_memory(out, "w");
        ASSERT_NE(input.stream, nullptr);
        ASSERT_NE(out_stream, nullptr);
        Output output{out_stream};
        const Decoding decoding = decode_file(input, output);
        EXPECT_EQ(std::fclose(input.stream), 0);
        EXPECT_EQ(std::fclose(out_stream), 0);
        EXPECT_EQ(decoding.outcome, c.outcome);
        EXPECT_EQ(decoding.damage, c.damage);
        if (c.damage == Damage::flow_byte) {
            EXPECT_EQ(decoding.at, c.at);
            EXPECT_EQ(decoding.byte, c.stream[c.at]);
        }
        EXPECT_TRUE(out.data == c.written) << out.data.size() << " bytes written";
    }
}

} // namespace
} // namespace tromvel
