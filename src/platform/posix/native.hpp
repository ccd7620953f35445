// SPDX-License-Identifier: MIT
// What the POSIX platform keeps of an open input and output, beside its stream: only
// platform/posix/ reads or writes it.
#pragma once

#include "platform/posix/terminal.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <sys/stat.h>
#include <termios.h>

namespace tromvel {

// The longest path the system opens, its terminating null included.
inline constexpr std::size_t PATH_SIZE = PATH_MAX;

// What ends a folder's name in a path.
constexpr bool is_separator(char c) noexcept {
    return c == '/';
}

// Where `name`, cut to at most `keep` bytes, ends: names are bytes here, cut anywhere.
constexpr std::size_t name_cut(const char* /*name*/, std::size_t keep) noexcept {
    return keep;
}

struct NativeInput {
    struct stat status {};
    bool terminal = false; // its settings are changed, and `saved` puts them back
    termios saved{};
    Line line{-1, {}}; // a terminal is read here, not through the stream
};

struct NativeOutput {
    bool terminal = false; // its output processing is off, and `saved` puts it back
    termios saved{};
    // A regular file written in place that a failure cuts back to `start`, and so does a signal:
    // 0, or where a file given open stood at the start.
    bool take_back = false;
    off_t start = 0;
    // A new file, in this open folder, that takes the name `name` there once whole; -1: none.
    int folder = -1;
    std::array<char, NAME_MAX + 1> name{};
    int fd = -1; // the new file, open
    // The new file, unnamed, takes the name as a link of its own, not by a rename: the folder
    // lets no name go.
    bool link_only = false;
    // The new file's name until then; empty while it has none.
    std::array<char, NAME_MAX + 1> hidden{};
};

} // namespace tromvel
