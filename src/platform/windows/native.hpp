// SPDX-License-Identifier: MIT
// What the Windows platform keeps of an open input and output, beside its stream: only
// platform/windows/ reads or writes it, but for the rules of names below.
#pragma once

#include "codec/line_end.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tromvel {

// The longest path Windows opens is 32767 UTF-16 units; as UTF-8, each takes at most 3 bytes.
inline constexpr std::size_t WIDE_PATH_SIZE = 32768;
inline constexpr std::size_t PATH_SIZE = 3 * (WIDE_PATH_SIZE - 1) + 1;

// What ends a folder's name in a path.
constexpr bool is_separator(char c) noexcept {
    return c == '/' || c == '\\';
}

// Where `name`, cut to at most `keep` bytes, ends. Names are text here: a cut inside a character
// would make another name of it, so the character goes whole.
constexpr std::size_t name_cut(const char* name, std::size_t keep) noexcept {
    constexpr std::size_t LONGEST = 4;
    std::size_t cut = keep;
    while (cut > 0 && keep - cut < LONGEST - 1 &&
           (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return cut;
}

// Which file an open handle is: volume serial and file index, where they could be read. Wine
// gives a standard handle redirected to a file its index alone.
struct FileIdentity {
    bool disk; // a file on a disk, whatever could be read of it
    bool volume_known;
    bool index_known;
    DWORD volume;
    std::uint64_t index;
};

// A COM port's settings as the user left them.
struct PortSettings {
    DCB state;
    COMMTIMEOUTS timeouts;
};

// A line has no end of file: see receive() in platform/windows/port.hpp.
struct Line {
    HANDLE port;
    LineEnd end;
    bool carrier; // the far end's carrier has been seen
};

struct NativeInput {
    FileIdentity identity{};
    bool port = false; // its settings are changed, and `saved` puts them back
    PortSettings saved{};
    Line line{INVALID_HANDLE_VALUE, {}, false}; // a port is read here, not through the stream
};

struct NativeOutput {
    bool port = false; // set to send unchanged, and `saved` puts it back
    PortSettings saved{};
    HANDLE handle = INVALID_HANDLE_VALUE; // the stream's, for what the stream cannot do
    // A regular file written in place that a failure cuts back to `kept` bytes, and so does
    // Ctrl+C.
    bool take_back = false;
    std::uint64_t kept = 0;
    // A standard output that cannot be cut back: written from the new file only once whole.
    HANDLE held_back_for = INVALID_HANDLE_VALUE;
    // A new file, `hidden`, that takes the name `name` once whole; `replacing` false: none.
    bool replacing = false;
    std::array<wchar_t, WIDE_PATH_SIZE> name{};
    std::array<wchar_t, WIDE_PATH_SIZE> hidden{};
};

} // namespace tromvel

// Each command's entry, built with -municode.
int wmain(int argc, wchar_t** argv);
