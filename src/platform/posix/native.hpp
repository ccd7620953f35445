// SPDX-License-Identifier: MIT
// What the POSIX primitives (primitives.hpp) work on: descriptors, their status, terminals'
// settings, and an output's place as an open folder and a name in it.
#pragma once

#include "platform/platform.hpp"
#include "platform/posix/signals.hpp"
#include "platform/posix/terminal.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <sys/stat.h>
#include <termios.h>

namespace tromvel {

using NativeFile = int;
inline constexpr NativeFile NATIVE_NO_FILE = -1;
using NativeLineSettings = termios;
using NativeLine = Line;
using NativeChar = char;
using NativeHeld = SignalsHeld;

// Opens `path` for `access` (O_RDONLY, O_WRONLY) with `flags`; or, where it names a descriptor
// as a shell knows them (/dev/stdin, /dev/fd/N), takes a copy of that one, where it stands and in
// its mode, if that mode allows `access`. -1 if neither can be had.
int open_path(const char* path, int access, int flags) noexcept;

struct NativeIdentity {
    struct stat status;
    bool terminal;
};

struct NativePlace {
    int folder = -1; // open; -1: none
    std::array<char, NAME_MAX + 1> name{};
    std::array<char, NAME_MAX + 1> hidden{}; // a new file's name until it is whole; empty: none
};

struct NativeLooked {
    bool exists;
    bool regular;
    NativeIdentity identity; // of the name itself, a link of /proc not followed
};

} // namespace tromvel
