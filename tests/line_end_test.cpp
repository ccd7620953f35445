// SPDX-License-Identifier: MIT
// Where a stream read from a line ends, over a line that gives what each case scripts.
#include "codec/line_end.hpp"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace tromvel {
namespace {

// One wait on the line: its outcome, and for bytes how many zeros follow how many other bytes.
struct Step {
    LineWait what;
    std::size_t others = 0;
    std::size_t zeros = 0;
};

struct Case {
    const char* name;
    std::vector<Step> line;
    std::vector<std::ptrdiff_t> reads; // what each read_line returns, in turn
    std::vector<int> waits;            // how long each wait was allowed
};

const Case CASES[] = {
    {"quiet before any trailer waits on",
     {{LineWait::quiet}, {LineWait::bytes, 1, TRAILER_SIZE}, {LineWait::quiet}},
     {static_cast<std::ptrdiff_t>(TRAILER_SIZE + 1), 0},
     {-1, -1, LINE_QUIET_MS}},
    {"a trailer in pieces counts whole",
     {{LineWait::bytes, 1, TRAILER_SIZE - 1}, {LineWait::bytes, 0, 1}, {LineWait::quiet}},
     {static_cast<std::ptrdiff_t>(TRAILER_SIZE), 1, 0},
     {-1, -1, LINE_QUIET_MS}},
    {"one zero short of a trailer waits on",
     {{LineWait::bytes, 1, TRAILER_SIZE - 1}, {LineWait::quiet}, {LineWait::bytes, 0, 1}},
     {static_cast<std::ptrdiff_t>(TRAILER_SIZE), 1},
     {-1, -1, -1}},
    {"a byte after the zeros starts the count again",
     {{LineWait::bytes, 0, TRAILER_SIZE},
      {LineWait::bytes, 1, 0},
      {LineWait::quiet},
      {LineWait::failed}},
     {static_cast<std::ptrdiff_t>(TRAILER_SIZE), 1, -1},
     {-1, LINE_QUIET_MS, -1, -1}},
    {"a hang-up ends the stream wherever it stands", {{LineWait::hung_up}}, {0}, {-1}},
    {"a failure is told", {{LineWait::bytes, 3, 0}, {LineWait::failed}}, {3, -1}, {-1, -1}},
};

TEST(ReadLine, EndsAfterATrailerAndAQuietLine) {
    for (const Case& test : CASES) {
        SCOPED_TRACE(test.name);
        std::size_t step = 0;
        std::vector<int> waits;
        auto wait = [&](std::span<std::uint8_t> into, int quiet_ms) {
            waits.push_back(quiet_ms);
            const Step now = test.line.at(step++);
            const std::size_t size = now.what == LineWait::bytes ? now.others + now.zeros : 0;
            for (std::size_t i = 0; i < size; ++i) {
                into[i] = i < now.others ? 'x' : 0;
            }
            return LineWaited{now.what, size};
        };
        LineEnd end;
        std::vector<std::uint8_t> buffer(2 * TRAILER_SIZE);
        std::vector<std::ptrdiff_t> reads;
        while (reads.size() < test.reads.size()) {
            reads.push_back(read_line(end, buffer, wait));
        }
        EXPECT_EQ(reads, test.reads);
        EXPECT_EQ(waits, test.waits);
        EXPECT_EQ(step, test.line.size());
    }
}

} // namespace
} // namespace tromvel
