// SPDX-License-Identifier: MIT
// The Windows platform on its own: names between UTF-16 and UTF-8, and files opened, refused,
// replaced whole or left untouched. Run under wine, on the prefix's own drive, whose files have
// real volume serials and indexes.
#include "platform/platform.hpp"
#include "platform/windows/native.hpp"
#include "platform/windows/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sddl.h>
#include <string>
#include <vector>

namespace tromvel {
namespace {

// The 256 bytes hold each name the conversion cases use. A failed conversion comes back as the
// words "too long", so a mismatch shows in the test's message instead of as stray bytes. The size
// returned by to_utf8 leaves out the terminator, so it is the string's length as it stands.
std::string utf8_of(const std::wstring& wide) {
    std::array<char, 256> bytes{};
    const std::size_t size = to_utf8(wide.c_str(), bytes);
    return size == TOO_LONG ? std::string("too long") : std::string(bytes.data(), size);
}

std::wstring wide_of(const std::string& text) {
    std::array<wchar_t, 256> wide{};
    const std::size_t size = to_wide(text, wide);
    return size == TOO_LONG ? std::wstring(L"too long") : std::wstring(wide.data(), size);
}

TEST(Names, EveryNameConvertsToUtf8AndBack) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const std::initializer_list<Case> cases = {
        {L"plain.bin", "plain.bin"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        // Windows takes names that are no valid UTF-16: each surrogate alone as three bytes.
        {std::wstring(1, wchar_t(0xD800)) + L"x", "\xed\xa0\x80x"},
        {L"x" + std::wstring(1, wchar_t(0xDC00)), "x\xed\xb0\x80"},
        {std::wstring(1, wchar_t(0xDBFF)), "\xed\xaf\xbf"},
    };
    // Each row is checked in both directions, so a lone surrogate must survive the round trip and
    // not turn into a replacement character. 0xD800, for example, is spread over three bytes as ED
    // A0 80, and those same bytes must give 0xD800 back.
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_of(c.wide), c.utf8);
        EXPECT_EQ(wide_of(c.utf8), c.wide);
    }
}

TEST(Names, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
    // Four ways to be wrong: FF, which starts no character; C3 with its second byte missing; C0
    // 80, a zero spelled in two bytes where one would do; and F4 90 80 80, which works out to
    // 0x110000, one past the last code point.
    for (const std::string& text : {std::string("a\xff"), std::string("a\xc3"),
                                    std::string("a\xc0\x80"), std::string("a\xf4\x90\x80\x80")}) {
        // Index 0 holds the "a" that came through. Only the first unit after it is looked at, so
        // the test does not fix how many replacement characters one bad sequence yields.
        EXPECT_EQ(wide_of(text)[1], L'\uFFFD') << text;
    }
}

TEST(Names, ConversionsThatDoNotFitSaySo) {
    // Four bytes are room for three and the terminator, so "abc" fits and "abcd" does not. The
    // accented letter takes two bytes: with one letter before it the text is 3 bytes and fits,
    // with two it is 4 and leaves no room for the terminator.
    std::array<char, 4> bytes{};
    EXPECT_EQ(to_utf8(L"abc", bytes), 3U);
    EXPECT_EQ(to_utf8(L"abcd", bytes), TOO_LONG);
    EXPECT_EQ(to_utf8(L"a\u00e9", bytes), 3U);
    EXPECT_EQ(to_utf8(L"ab\u00e9", bytes), TOO_LONG);
    // The limit counts UTF-16 units, not characters. "ab" is 2 units and a terminator, exactly 3;
    // "a" with the emoji is only two characters but 1 + 2 units, which leaves the terminator
    // without a place.
    std::array<wchar_t, 3> wide{};
    EXPECT_EQ(to_wide("ab", wide), 2U);
    EXPECT_EQ(to_wide("a\xf0\x9f\x98\x80", wide), TOO_LONG);
}

TEST(Names, ACutNeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::size_t keep;
        std::size_t cut;
    };
    // The cut is the last character boundary at or before keep. In "a" followed by a three-byte
    // character, keep 3 lands inside that character and falls back to 1. In "a" followed by a
    // four-byte one, keep 4 also gives 1, while keep 5 takes the whole character and stays 5.
    for (const Case& c : {Case{"abc", 2, 2}, Case{"a\xc3\xa9", 2, 1}, Case{"a\xc3\xa9", 3, 3},
                          Case{"a\xe6\x97\xa5", 3, 1}, Case{"a\xf0\x9f\x98\x80", 4, 1},
                          Case{"a\xf0\x9f\x98\x80", 2, 1}, Case{"a\xf0\x9f\x98\x80", 5, 5}}) {
        EXPECT_EQ(name_cut(c.name, c.keep), c.cut) << c.name << " " << c.keep;
    }
}

// A folder of its own under the prefix's temporary folder, and the files the cases make there.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<wchar_t, MAX_PATH + 1> temp{};
        ASSERT_NE(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()), 0U);
        // GetTempPathW ends its path with a backslash, so none is added here. Process id and tick
        // count keep runs apart, and since CreateDirectoryW fails on a folder that exists, a clash
        // stops the test instead of mixing its files with others.
        folder_ = std::wstring(temp.data()) + L"tromvel-" +
                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(::GetTickCount64());
        ASSERT_NE(::CreateDirectoryW(folder_.c_str(), nullptr), 0);
    }

    // Attributes are reset first because DeleteFileW refuses a read-only file, and some cases
    // leave one behind. A name that cannot be deleted as a file is tried as a folder. This goes
    // one level deep and takes only empty folders, so a case that nests folders has to remove them
    // itself.
    void TearDown() override {
        for (const std::wstring& name : names()) {
            const std::wstring path = folder_ + L"\\" + name;
            (void)::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (::DeleteFileW(path.c_str()) == 0) {
                (void)::RemoveDirectoryW(path.c_str());
            }
        }
        (void)::RemoveDirectoryW(folder_.c_str());
    }

    // The full path in UTF-8, the form the platform functions take. The name is appended as given,
    // which lets cases pass ".\in.bin" or a name below a subfolder.
    std::string path(const std::wstring& name) const {
        return utf8_of_long(folder_ + L"\\" + name);
    }

    // Used for whole paths and for the longest names, which would not fit the 256 bytes of
    // utf8_of. A path that is too long even for 4096 bytes becomes an empty string.
    static std::string utf8_of_long(const std::wstring& wide) {
        std::array<char, 4096> bytes{};
        const std::size_t size = to_utf8(wide.c_str(), bytes);
        return size == TOO_LONG ? std::string() : std::string(bytes.data(), size);
    }

    // Binary mode keeps "\n" a single byte, and an existing file is emptied first. A failed ASSERT
    // here returns from this helper only; the calling test is marked as failed but runs on.
    void write(const std::wstring& name, const std::string& bytes) const {
        std::FILE* const file = ::_wfopen((folder_ + L"\\" + name).c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        ASSERT_EQ(std::fclose(file), 0);
    }

    // A file that cannot be opened reads as "missing", which lets a case compare presence and
    // content in one step. An empty file reads as an empty string, so the two stay distinct as
    // long as no case writes the word itself.
    std::string read(const std::wstring& name) const {
        std::FILE* const file = ::_wfopen((folder_ + L"\\" + name).c_str(), L"rb");
        if (file == nullptr) {
            return "missing";
        }
        std::string bytes;
        std::array<char, 4096> piece{};
        std::size_t got = 0;
        while ((got = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
            bytes.append(piece.data(), got);
        }
        (void)std::fclose(file);
        return bytes;
    }

    // Every name in the folder, hidden ones included.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW data{};
        const HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &data);
        // A failed search gives the same empty list as an empty folder.
        if (search == INVALID_HANDLE_VALUE) {
            return found;
        }
        // FindFirstFileW has already filled in the first entry, so the body runs before the first
        // FindNextFileW. The entries "." and ".." are dropped so that the counts in the cases are
        // of real files and folders. The order is whatever the file system gives, so the list is
        // not sorted.
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") {
                found.push_back(name);
            }
        } while (::FindNextFileW(search, &data) != 0);
        ::FindClose(search);
        return found;
    }

    // There is one input buffer for the fixture, so a case that holds two inputs open at once has
    // to bring another buffer for the second.
    Input open_in(const std::wstring& name) {
        return open_input(path(name).c_str(), false, input_buffer_);
    }

    // Takes a full path in UTF-8, not a name in the folder, so that cases can add a device prefix,
    // turn the slashes or name the standard output. Cases with no input to guard against pass an
    // empty Input.
    Output open_out(const std::string& name, const Input& input, Writing writing) {
        return open_output(name.c_str(), input, writing, output_buffer_);
    }

    // True means that the stream took the bytes, not that they reached the file: they may still
    // sit in the buffer. The result of close_output is what tells whether the output was
    // completed.
    static bool put(Output& output, const std::string& bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), output.stream) == bytes.size();
    }

    // The full path, with no separator at its end. The buffers below belong to the fixture so that
    // they outlive the streams a test body opens.
    std::wstring folder_;
    StreamBuffer input_buffer_;
    StreamBuffer output_buffer_;
};

TEST_F(Files, TheInputUnderAnotherNameIsRefusedAndLeftAsItIs) {
    write(L"in.bin", "input");
    ASSERT_NE(::CreateHardLinkW((folder_ + L"\\link.bin").c_str(), (folder_ + L"\\in.bin").c_str(),
                                nullptr),
              0);
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        // A hard link, a path through "." and another letter case: three texts that differ from
        // the input's path and still reach the same file. Comparing names would miss them, so the
        // refusal has to rest on the file's identity.
        for (const wchar_t* const other : {L"link.bin", L".\\in.bin", L"IN.BIN"}) {
            Input input = open_in(L"in.bin");
            ASSERT_NE(input.stream, nullptr);
            Output output = open_out(path(other), input, writing);
            EXPECT_EQ(output.stream, nullptr) << utf8_of(other);
            EXPECT_EQ(output.refused, OutputRefused::is_input) << utf8_of(other);
            close_input(input);
        }
    }
    EXPECT_EQ(read(L"in.bin"), "input");
    // The two names are in.bin and its link: a refused replacement has left no new file beside
    // them.
    EXPECT_EQ(names().size(), 2U);
}

TEST_F(Files, AFolderIsNeitherInputNorOutput) {
    ASSERT_NE(::CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr), 0);
    Input folder = open_in(L"sub");
    EXPECT_EQ(folder.stream, nullptr);
    write(L"in.bin", "input");
    Input input = open_in(L"in.bin");
    ASSERT_NE(input.stream, nullptr);
    // An input is open here, yet the reason must be cannot_open, since the folder is not the
    // input.
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        Output output = open_out(path(L"sub"), input, writing);
        EXPECT_EQ(output.stream, nullptr);
        EXPECT_EQ(output.refused, OutputRefused::cannot_open);
    }
    close_input(input);
}

TEST_F(Files, WrittenInPlaceAnOldFileIsEmptiedFirst) {
    // The old content is far longer than the new. Were the file not emptied, 9,996 of the old
    // bytes would follow the four new ones.
    write(L"out.zqs", std::string(10000, 'o'));
    Output output = open_out(path(L"out.zqs"), Input{}, Writing::in_place);
    ASSERT_NE(output.stream, nullptr);
    ASSERT_TRUE(put(output, "new\n"));
    EXPECT_TRUE(close_output(output, true));
    EXPECT_EQ(read(L"out.zqs"), "new\n");
}

TEST_F(Files, AReplacedOutputIsWholeOrUntouched) {
    for (const bool whole : {true, false}) {
        write(L"out.bin", "old");
        Output output = open_out(path(L"out.bin"), Input{}, Writing::replace);
        ASSERT_NE(output.stream, nullptr);
        ASSERT_TRUE(put(output, std::string(300000, 'n')));
        // Written beside it, not over it.
        EXPECT_EQ(read(L"out.bin"), "old");
        // The old file and the one being written beside it. After closing, one name is left either
        // way: the new file has taken the old name or has been removed.
        EXPECT_EQ(names().size(), 2U);
        // Closing with false gives up the new file and returns false, even though nothing went
        // wrong in the closing itself.
        EXPECT_EQ(close_output(output, whole), whole);
        EXPECT_EQ(read(L"out.bin"), whole ? std::string(300000, 'n') : "old");
        EXPECT_EQ(names(), std::vector<std::wstring>{L"out.bin"});
    }
}

TEST_F(Files, AMissingOutputAppearsOnlyOnceWhole) {
    // The failed run comes first so that the second also starts with no file of that name. While
    // the output is open the name must not exist yet, and after the failed run the folder must be
    // empty again.
    for (const bool whole : {false, true}) {
        Output output = open_out(path(L"new.bin"), Input{}, Writing::replace);
        ASSERT_NE(output.stream, nullptr);
        ASSERT_TRUE(put(output, "new"));
        EXPECT_EQ(read(L"new.bin"), "missing");
        EXPECT_EQ(close_output(output, whole), whole);
        EXPECT_EQ(read(L"new.bin"), whole ? "new" : "missing");
        EXPECT_EQ(names().size(), whole ? 1U : 0U);
    }
}

TEST_F(Files, AReplacementThatCannotTakeTheNameLeavesTheOldFile) {
    write(L"out.bin", "old");
    Output output = open_out(path(L"out.bin"), Input{}, Writing::replace);
    ASSERT_NE(output.stream, nullptr);
    ASSERT_TRUE(put(output, "new"));
    // Open elsewhere, without leave to be deleted: no file takes its name meanwhile.
    const HANDLE held = ::CreateFileW((folder_ + L"\\out.bin").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file is held only after the output was opened, so the failure falls on the last step,
    // when the new file is to take the name. close_output must then return false although the
    // caller reported a whole output, and it must remove the new file.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(close_output(output, true));
    ::CloseHandle(held);
    EXPECT_EQ(read(L"out.bin"), "old");
    EXPECT_EQ(names(), std::vector<std::wstring>{L"out.bin"});
}

// Read-only, the input itself is still refused as the input, which is what the user must hear.
TEST_F(Files, AReadOnlyOutputIsNotReplaced) {
    write(L"out.bin", "old");
    ASSERT_NE(::SetFileAttributesW((folder_ + L"\\out.bin").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    Input input = open_in(L"out.bin");
    ASSERT_NE(input.stream, nullptr);
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        // The same file is tried twice, without and with the input. Only the second may say
        // is_input, so the check for the input has to win over the refusal for being read-only.
        Output output = open_out(path(L"out.bin"), Input{}, writing);
        EXPECT_EQ(output.stream, nullptr);
        EXPECT_EQ(output.refused, OutputRefused::cannot_open);
        Output same = open_out(path(L"out.bin"), input, writing);
        EXPECT_EQ(same.stream, nullptr);
        EXPECT_EQ(same.refused, OutputRefused::is_input);
    }
    close_input(input);
    EXPECT_EQ(read(L"out.bin"), "old");
    EXPECT_EQ(names().size(), 1U);
}

TEST_F(Files, AnOutputInAMissingFolderCannotBeOpened) {
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        Output output = open_out(path(L"missing\\out.bin"), Input{}, writing);
        EXPECT_EQ(output.stream, nullptr);
        EXPECT_EQ(output.refused, OutputRefused::cannot_open);
    }
}

TEST_F(Files, NamesOutsideAsciiOpen) {
    const std::wstring name = L"\u65e5\u672c-caf\u00e9-\U0001F600.bin";
    write(name, "bytes");
    Input input = open_in(name);
    ASSERT_NE(input.stream, nullptr);
    std::array<std::uint8_t, 16> got{};
    bool failed = false;
    // Five bytes into room for sixteen: reaching the end of the file early is a short count, not a
    // failure.
    EXPECT_EQ(read_input(input, got, failed), 5U);
    EXPECT_FALSE(failed);
    close_input(input);
    Output output = open_out(path(name + L".out"), Input{}, Writing::replace);
    ASSERT_NE(output.stream, nullptr);
    ASSERT_TRUE(put(output, "out"));
    EXPECT_TRUE(close_output(output, true));
    EXPECT_EQ(read(name + L".out"), "out");
}

// The new file's hidden name is cut to fit where the output's own name is as long as a name
// may be: 255 UTF-16 units on Windows, 255 bytes of UTF-8 on the file systems under wine.
TEST_F(Files, TheLongestNameIsReplacedToo) {
    const std::wstring smiles = [] {
        std::wstring name;
        for (int i = 0; i < 63; ++i) {
            name += L"\U0001F600";
        }
        return name;
    }();
    // The lengths sit at the limits: 255 letters are 255 units and 255 bytes; 122 accented letters
    // are 244 bytes, leaving 11 spare; 127 of them and an "n" are 255 bytes in 128 units; 63 emoji
    // and "nnn" are 252 + 3 = 255 bytes in 129 units. Two- and four-byte characters also make a
    // cut at a fixed byte likely to fall inside one.
    for (const std::wstring& name : {std::wstring(255, L'n'), std::wstring(122, L'\u00e9'),
                                     std::wstring(127, L'\u00e9') + L"n", smiles + L"nnn"}) {
        write(name, "old");
        for (const bool whole : {false, true}) {
            Output output = open_out(path(name), Input{}, Writing::replace);
            ASSERT_NE(output.stream, nullptr) << utf8_of_long(name).size();
            ASSERT_TRUE(put(output, "new"));
            EXPECT_EQ(close_output(output, whole), whole);
            EXPECT_EQ(read(name), whole ? "new" : "old");
            EXPECT_EQ(names(), std::vector<std::wstring>{name});
        }
        // Each name is deleted before the next, because the check above expects the folder to hold
        // that one name alone.
        EXPECT_NE(::DeleteFileW((folder_ + L"\\" + name).c_str()), 0);
    }
}

// Behind \\.\ a path names a file like any other: replaced whole or untouched, read-only refused,
// shared with others while it is read. Only a name with no path after it is a device.
TEST_F(Files, TheDevicePrefixBeforeAPathNamesAFile) {
    const std::string kept = "\\\\.\\" + path(L"kept.bin");
    write(L"kept.bin", "old");
    for (const bool whole : {false, true}) {
        Output output = open_out(kept, Input{}, Writing::replace);
        ASSERT_NE(output.stream, nullptr);
        ASSERT_TRUE(put(output, std::string(300000, 'n')));
        EXPECT_EQ(read(L"kept.bin"), "old");
        EXPECT_EQ(close_output(output, whole), whole);
        EXPECT_EQ(read(L"kept.bin"), whole ? std::string(300000, 'n') : "old");
        EXPECT_EQ(names(), std::vector<std::wstring>{L"kept.bin"});
        // Puts the old content back for the next round, and for the check at the end that the
        // read-only file was left alone.
        write(L"kept.bin", "old");
    }
    // Nothing is written to this output, and closing it as whole must still create the file,
    // empty.
    Output created = open_out("\\\\.\\" + path(L"new.bin"), Input{}, Writing::replace);
    ASSERT_NE(created.stream, nullptr);
    EXPECT_TRUE(close_output(created, true));
    EXPECT_EQ(read(L"new.bin"), "");
    Input input = open_in(L"kept.bin");
    ASSERT_NE(input.stream, nullptr);
    // The same file is opened a second time, through the prefix, while the first input is still
    // open. It borrows the output buffer because the first input has the other one.
    Input again = open_input(kept.c_str(), false, output_buffer_);
    ASSERT_NE(again.stream, nullptr);
    // The input was opened by its plain path and the output is named with the prefix; they must
    // still be recognised as one file.
    Output same = open_out(kept, input, Writing::replace);
    EXPECT_EQ(same.stream, nullptr);
    EXPECT_EQ(same.refused, OutputRefused::is_input);
    close_input(again);
    close_input(input);
    ASSERT_NE(::SetFileAttributesW((folder_ + L"\\kept.bin").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        Output output = open_out(kept, Input{}, writing);
        EXPECT_EQ(output.stream, nullptr);
    }
    EXPECT_EQ(read(L"kept.bin"), "old");
}

// The security descriptor as text, the owner, group and DACL: empty if it cannot be read.
std::wstring security_of(const std::wstring& path) {
    std::array<std::byte, 65536> descriptor{};
    DWORD needed = 0;
    constexpr SECURITY_INFORMATION WHOLE =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    wchar_t* text = nullptr;
    // The text is made only if the descriptor was read, and a descriptor larger than the buffer
    // counts as unreadable. The conversion allocates the text, so it is copied into the result and
    // then released with LocalFree.
    if (::GetFileSecurityW(path.c_str(), WHOLE, descriptor.data(),
                           static_cast<DWORD>(descriptor.size()), &needed) == 0 ||
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                               WHOLE, &text, nullptr) == 0) {
        return {};
    }
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

// A replaced file stays hidden or system, and no one gets more of the new file than of the old.
TEST_F(Files, AReplacedFileKeepsItsAttributesAndSecurity) {
    const std::wstring out = folder_ + L"\\out.bin";
    PSECURITY_DESCRIPTOR owner_only = nullptr;
    // A protected list with a single entry, full access for the owner. It inherits nothing from
    // the folder, so a new file that merely took the folder's permissions would differ from it.
    ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr),
              0);
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                                   DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
        write(L"out.bin", "old");
        ASSERT_NE(::SetFileSecurityW(out.c_str(), DACL_SECURITY_INFORMATION, owner_only), 0);
        ASSERT_NE(::SetFileAttributesW(out.c_str(), attributes), 0);
        // Read back from the file, since the comparison also covers owner and group. The check
        // that it is not empty matters: two failed reads would otherwise compare as equal.
        const std::wstring security = security_of(out);
        ASSERT_FALSE(security.empty());
        Output output = open_out(path(L"out.bin"), Input{}, Writing::replace);
        ASSERT_NE(output.stream, nullptr);
        ASSERT_TRUE(put(output, "new"));
        EXPECT_TRUE(close_output(output, true));
        EXPECT_EQ(read(L"out.bin"), "new");
        const DWORD now = ::GetFileAttributesW(out.c_str());
        // Only the hidden and system bits are compared; others, such as the archive bit, may
        // change when a file is written.
        EXPECT_EQ(now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), attributes);
        EXPECT_EQ(security_of(out), security);
        // Opening a hidden or system file with "wb" is refused by Windows, so without this the
        // next round could not write its old content.
        ASSERT_NE(::SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
    }
    ::LocalFree(owner_only);
}

// A standard output that is a file, as a real Windows gives it (a handle whose file can be told
// and cut): used where it stands, never emptied; one that replaces is cut back to there should
// the run fail; the input's own file is refused.
TEST_F(Files, AStandardOutputThatIsAFileIsWrittenWhereItStands) {
    write(L"log.txt", "log\n");
    const HANDLE file = ::CreateFileW((folder_ + L"\\log.txt").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Places the handle after the four bytes of the log, so an output that starts where the handle
    // stands appends to it.
    ASSERT_NE(::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END), 0);
    const HANDLE standard = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(::SetStdHandle(STD_OUTPUT_HANDLE, file), 0);
    std::string expected = "log\n";
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        for (const bool whole : {false, true}) {
            Output output = open_out("/dev/stdout", Input{}, writing);
            ASSERT_NE(output.stream, nullptr);
            ASSERT_TRUE(put(output, std::string(200000, 'n')));
            // In place, what was written stays and closing succeeds even for a failed run. Only a
            // failed replacing run returns false and is cut back to where it began. Three of the
            // four rounds therefore add their 200,000 bytes, and the log ends at 600,004.
            EXPECT_EQ(close_output(output, whole), whole || writing == Writing::in_place);
            if (whole || writing == Writing::in_place) {
                expected += std::string(200000, 'n');
            }
            // Compared inside EXPECT_TRUE so that a failure prints the size and not hundreds of
            // thousands of letters.
            EXPECT_TRUE(read(L"log.txt") == expected) << read(L"log.txt").size();
        }
    }
    Input input = open_in(L"log.txt");
    ASSERT_NE(input.stream, nullptr);
    Output same = open_out("/dev/stdout", input, Writing::replace);
    EXPECT_EQ(same.stream, nullptr);
    EXPECT_EQ(same.refused, OutputRefused::is_input);
    close_input(input);
    ASSERT_NE(::SetStdHandle(STD_OUTPUT_HANDLE, standard), 0);
    ::CloseHandle(file);
    EXPECT_EQ(read(L"log.txt").size(), expected.size());
}

// Past MAX_PATH, Windows opens a path only as a full one behind \\?\: given with either
// separator, it is opened, refused and replaced as a short one is, and nothing is left beside it.
TEST_F(Files, PathsLongerThanWindowsOpensPlainlyWork) {
    // The test's own calls go through this prefixed form, while the platform functions are given
    // the plain path and have to cope with its length themselves.
    const std::wstring whole = L"\\\\?\\" + folder_ + L"\\";
    std::vector<std::wstring> folders;
    std::wstring folder;
    for (int i = 0; i < 6; ++i) {
        // Six names of 50 letters, each with a separator, come to 306 characters, past the 260 of
        // MAX_PATH even before the temporary folder is counted. Each folder is made inside the one
        // before it.
        folder += std::wstring(50, static_cast<wchar_t>(L'a' + i)) + L"\\";
        ASSERT_NE(::CreateDirectoryW((whole + folder).c_str(), nullptr), 0);
        folders.push_back(whole + folder);
    }
    const std::wstring out = folder + L"out.bin";
    // The first round creates the file in place, and the second replaces the one it left.
    for (const Writing writing : {Writing::in_place, Writing::replace}) {
        Output output = open_out(path(out), Input{}, writing);
        ASSERT_NE(output.stream, nullptr);
        ASSERT_TRUE(put(output, "long"));
        EXPECT_TRUE(close_output(output, true));
        Input input = open_in(out);
        ASSERT_NE(input.stream, nullptr);
        std::array<std::uint8_t, 16> got{};
        bool failed = false;
        EXPECT_EQ(read_input(input, got, failed), 4U);
        std::string slashed = path(out);
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        Output same = open_out(slashed, input, writing);
        EXPECT_EQ(same.stream, nullptr);
        EXPECT_EQ(same.refused, OutputRefused::is_input);
        close_input(input);
    }
    // names() lists only the fixture's top folder, so the deepest one is searched here. "." and
    // ".." are kept, and sorting makes the comparison independent of the order found.
    std::vector<std::wstring> inside;
    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileW((whole + folder + L"*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        inside.emplace_back(data.cFileName);
    } while (::FindNextFileW(search, &data) != 0);
    ::FindClose(search);
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::wstring>{L".", L"..", L"out.bin"}));
    EXPECT_NE(::DeleteFileW((whole + out).c_str()), 0);
    // Deepest first, because RemoveDirectoryW takes only empty folders and TearDown does not go
    // below the first level.
    for (auto made = folders.rbegin(); made != folders.rend(); ++made) {
        EXPECT_NE(::RemoveDirectoryW(made->c_str()), 0);
    }
}

} // namespace
} // namespace tromvel
