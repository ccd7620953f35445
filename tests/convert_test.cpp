// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"
#include "reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <random>
#include <string>

namespace tromvel {
namespace {

TEST(DefaultOutputName, AppendsTheSuffixToAtMostTheFirst2043Bytes) {
    const std::string at_limit(2043, 'n');
    // Two letters show where the cut falls: of these 3000 bytes the 2043 of 'k' must stay, and no
    // 'x' may reach the result.
    const std::string over_limit = std::string(2043, 'k') + std::string(957, 'x');
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"disk.img", "disk.img.zqs"},
        {"dir/a.zqs", "dir/a.zqs.zqs"},
        {"-", "-.zqs"},
        {"", ".zqs"},
        {at_limit, at_limit + ".zqs"},
        {at_limit.substr(1), at_limit.substr(1) + ".zqs"},
        {over_limit, std::string(2043, 'k') + ".zqs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        // The name is copied into a string while the temporary that c_str() points into still
        // lives, which is until the end of this expression.
        EXPECT_EQ(std::string(default_output_name(c.input.c_str()).c_str()), c.expected);
    }
}

// The whole copy over memory streams: the stream for the input, whatever its length.
TEST(ConvertFile, WritesTheEscapedInputAndTheTrailer) {
    std::mt19937 rng(7);
    // Size 0 leaves nothing but the trailer to write.
    for (const std::size_t size :
         std::initializer_list<std::size_t>{0, 1, 1023, 1024, 1025, 2048, 5000, 70001}) {
        SCOPED_TRACE(size);
        const std::string input = test::random_input(rng, size);
        std::FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), in), input.size());
        // A stream just written must be repositioned before it is read, and the copy has to begin
        // at the first byte.
        std::rewind(in);
        char* data = nullptr;
        std::size_t length = 0;
        std::FILE* out = open_memstream(&data, &length);
        ASSERT_NE(out, nullptr);
        Input in_end{in};
        Output out_end{out};
        const Outcome outcome = convert_file(in_end, out_end);
        std::fclose(in);
        // open_memstream brings data and length up to date at a flush or a close, so the close
        // comes before the string is made. The memory is then the caller's to free.
        ASSERT_EQ(std::fclose(out), 0);
        const std::string written(data, length);
        std::free(data);
        EXPECT_EQ(outcome, Outcome::ok);
        EXPECT_EQ(written, test::stream_of(input));
    }
}

} // namespace
} // namespace tromvel
