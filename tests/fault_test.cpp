// SPDX-License-Identifier: MIT
// Reads and writes that fail at a chosen call: the message, the status, and what was written.
#include "commands/tromvel.hpp"
#include "memory_stream.hpp"
#include "reference.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace tromvel {
namespace {

TEST(ConvertStreams, ReportsTheFirstFailureOnly) {
    std::mt19937 rng(3);
    // Three whole chunks and a short one: read calls 0 to 3 bring data and call 4 finds the end;
    // write calls 0 to 3 take the chunks and call 4 the trailer.
    const std::string input = test::random_input(rng, 3 * CHUNK_SIZE + 428);
    const auto escaped_chunks = [&](std::size_t chunks) {
        return test::escaped(input.substr(0, chunks * CHUNK_SIZE));
    };
    const std::string trailer(TRAILER_SIZE, '\0');
    // What ends the stream of a failed read, so that no receiver takes it for whole.
    const std::string cut = std::string("\x1b\x18") + trailer;
    const std::string read_failed = "failed to read 'in'\n";
    const std::string write_failed = "failed to write 'out'\n";
    struct Case {
        const char* what;
        int fail_read;
        int fail_write;
        bool fail_close;
        int status;
        std::string message;
        std::string written;
        std::size_t most_per_read = SIZE_MAX;
    };
    const Case cases[] = {
        {"no failure", -1, -1, false, 0, "", escaped_chunks(4) + trailer},
        {"first read", 0, -1, false, 3, read_failed, cut},
        {"middle read", 2, -1, false, 3, read_failed, escaped_chunks(2) + cut},
        {"last read", 3, -1, false, 3, read_failed, escaped_chunks(3) + cut},
        {"read at the end", 4, -1, false, 3, read_failed, escaped_chunks(4) + cut},
        {"first write", -1, 0, false, 3, write_failed, ""},
        {"middle write", -1, 2, false, 3, write_failed, escaped_chunks(2)},
        {"last write", -1, 3, false, 3, write_failed, escaped_chunks(3)},
        {"trailer", -1, 4, false, 3, write_failed, escaped_chunks(4)},
        {"close", -1, -1, true, 3, write_failed, escaped_chunks(4) + trailer},
        {"read, then its cut", 1, 1, false, 3, read_failed, escaped_chunks(1)},
        {"read, then trailer", 1, 2, false, 3, read_failed, escaped_chunks(1) + "\x1b\x18"},
        {"read, then close", 1, -1, true, 3, read_failed, escaped_chunks(1) + cut},
        // The input has more after the failed read, never to be read.
        {"short read, then a failed one", 1, -1, false, 3, read_failed,
         test::escaped(input.substr(0, 100)) + cut, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::MemoryFile in;
        in.data = input;
        in.fail_read = c.fail_read;
        in.most_per_read = c.most_per_read;
        test::MemoryFile out;
        out.fail_write = c.fail_write;
        out.fail_close = c.fail_close;
        Input in_end{test::open_memory(in, "r"), {}};
        Output out_end{test::open_memory(out, "w"), OutputRefused::cannot_open, {}};
        ASSERT_NE(in_end.stream, nullptr);
        ASSERT_NE(out_end.stream, nullptr);
        testing::internal::CaptureStderr();
        const int status = convert_streams(in_end, out_end, "in", "out");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.data, c.written);
        if (c.fail_read >= 0 && c.fail_write < 0) {
            // Every decoder stops at the cut, with what was read before it.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data.data());
            std::string decoded(out.data.size(), '\0');
            Decoder decoder;
            tromvel_decoder_init(&decoder);
            decoded.resize(tromvel_decode(&decoder, bytes, out.data.size(),
                                          reinterpret_cast<std::uint8_t*>(decoded.data())));
            EXPECT_EQ(decoder.status, TROMVEL_BAD_ESCAPE);
            EXPECT_EQ(decoder.damage_at, out.data.size() - cut.size());
            EXPECT_EQ(decoder.damage_byte, CUT_CODE);
            EXPECT_TRUE(decoded == input.substr(0, decoded.size()) &&
                        decoded.size() == std::min(in.position, input.size()));
        }
        if (c.fail_write >= 0 && c.fail_read < 0) {
            const auto chunks_written = static_cast<std::size_t>(c.fail_write) + 1;
            EXPECT_EQ(in.position, std::min(input.size(), chunks_written * CHUNK_SIZE))
                << "reads went on after a failed write";
        }
    }
}

} // namespace
} // namespace tromvel
