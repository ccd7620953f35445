// SPDX-License-Identifier: MIT
// What both platforms share: the lines an ending handler puts back, and the new file's hidden
// name.
#include "platform/hidden_name.hpp"
#include "platform/taken_back.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tromvel {
namespace {

// No handler to hold off here.
struct NoHold {
    NoHold() noexcept {}
};

using PutBack = std::vector<std::pair<int, int>>;

PutBack put_back(const ChangedLines<int, int, NoHold>& lines) {
    PutBack done;
    lines.put_back_each([&done](int line, int saved) { done.emplace_back(line, saved); });
    return done;
}

TEST(ChangedLines, PutsBackTheLastChangedFirst) {
    ChangedLines<int, int, NoHold> lines;
    EXPECT_TRUE(put_back(lines).empty());
    EXPECT_TRUE(lines.add(3, 30));
    // The same terminal as input and output: its first settings are the ones left.
    EXPECT_TRUE(lines.add(3, 31));
    EXPECT_FALSE(lines.add(4, 40));
    EXPECT_EQ(put_back(lines), (PutBack{{3, 31}, {3, 30}}));
    lines.remove(3);
    lines.remove(3);
    EXPECT_TRUE(put_back(lines).empty());
    EXPECT_TRUE(lines.add(3, 30));
    EXPECT_TRUE(lines.add(4, 40));
    lines.remove(3);
    lines.remove(5);
    EXPECT_EQ(put_back(lines), (PutBack{{4, 40}}));
    EXPECT_TRUE(lines.add(5, 50));
    EXPECT_EQ(put_back(lines), (PutBack{{5, 50}, {4, 40}}));
}

// Hidden, the name it keeps whole, ten letters, and another name at each attempt, in bytes as in
// UTF-16 units.
TEST(HiddenName, KeepsTheNameAndTellsAttemptsApart) {
    std::array<char, 64> bytes{};
    const char* end = write_hidden_name(std::string_view("out.bin"), 12345, 0, bytes.data());
    const std::string first(bytes.data());
    ASSERT_EQ(end - bytes.data(), static_cast<std::ptrdiff_t>(first.size()));
    ASSERT_EQ(first.size(), 7 + HIDDEN_EXTRA);
    EXPECT_EQ(first.substr(0, 9), ".out.bin.");
    EXPECT_EQ(first.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 9),
              std::string::npos);
    (void)write_hidden_name(std::string_view("out.bin"), 12345, 1, bytes.data());
    EXPECT_NE(std::string(bytes.data()), first);
    std::array<wchar_t, 64> units{};
    (void)write_hidden_name(std::wstring_view(L"out.bin"), 12345, 0, units.data());
    EXPECT_EQ(std::wstring(units.data()), std::wstring(first.begin(), first.end()));
}

} // namespace
} // namespace tromvel
