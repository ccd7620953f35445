// SPDX-License-Identifier: MIT
// The types that the primitives of platform/primitives.hpp take on Windows.
#pragma once

#include "codec/line_end.hpp"
#include "platform/platform.hpp"
#include "platform/taken_back.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tromvel {

// The longest path Windows opens, in UTF-16 units, its terminating null included.
inline constexpr std::size_t WIDE_PATH_SIZE = 32768;
static_assert(PATH_SIZE == 3 * (WIDE_PATH_SIZE - 1) + 1, "each unit takes at most 3 bytes");
using NativeFile = HANDLE;
inline const HANDLE NATIVE_NO_FILE = INVALID_HANDLE_VALUE;
using NativeChar = wchar_t;

// Which file an open handle is: volume serial and file index, where they could be read. Wine
// gives a standard handle redirected to a file its index alone.
struct NativeIdentity {
    bool disk; // a file on a disk, whatever could be read of it
    bool volume_known;
    bool index_known;
    DWORD volume;
    std::uint64_t index;
};

// A COM port's settings as the user left them.
struct NativeLineSettings {
    DCB state;
    COMMTIMEOUTS timeouts;
};

// A port read until the stream ends: see receive() in platform/windows/port.cpp.
struct NativeLine {
    HANDLE port;
    LineEnd end;
    bool carrier; // the far end's carrier has been seen
};

using WidePath = std::array<wchar_t, WIDE_PATH_SIZE>;

// An output's path as it is opened; its full name, links followed, that a new file `hidden`
// beside it takes once whole.
struct NativePlace {
    WidePath path;
    WidePath name;
    WidePath hidden;
};

// What an output's path led to before anything was written. A device is neither regular nor
// given an identity, nor is a folder.
struct NativeLooked {
    bool exists;
    bool regular;
    NativeIdentity identity;
    DWORD attributes;
    bool device;
};

// While one lives, a console's Ctrl+C waits: what it finds is never half changed. Never nested.
class ControlHeld : Unmoved {
public:
    ControlHeld() noexcept;
    ~ControlHeld();
};
using NativeHeld = ControlHeld;

} // namespace tromvel

// Each command's entry, built with -municode.
int wmain(int argc, wchar_t** argv);
