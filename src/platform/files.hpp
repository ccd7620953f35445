// SPDX-License-Identifier: MIT
// How both commands open, read and close their input and output, terminals included.
#pragma once

#include "platform/terminal.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <sys/stat.h>
#include <termios.h>

namespace tromvel {

// The size of each stream's buffer: many chunks, so that system calls stay few.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{128} * 1024;

struct Input {
    std::FILE* stream; // null: the input could not be opened, or is a folder
    struct stat status;
    bool terminal; // its settings are changed, and `saved` puts them back
    termios saved;
    Line line; // a terminal is read here, not through `stream`
};

// Opens `path` for reading. A terminal is read as it is set, unless `receive`: then its input
// processing and echo go off for the run.
Input open_input(const char* path, bool receive) noexcept;

// Reads up to buffer.size() bytes: returns how many, 0 at the end; `failed` tells a failure.
std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept;

// Puts a terminal's settings back, then closes the input.
void close_input(Input& input) noexcept;

enum class OutputRefused { cannot_open, is_input };

// How a regular file is written: in place (tromvel), or into a new file that takes its name only
// once it is whole (untromvel).
enum class Writing { in_place, replace };

struct Output {
    std::FILE* stream; // null: `refused` says why
    OutputRefused refused;
    bool terminal; // its output processing is off, and `saved` puts it back
    termios saved;
    // A regular file written in place that a failure empties, and so does a signal.
    bool take_back;
    // A new file, in this open folder, that takes the name `name` there once whole; -1: none.
    int folder;
    std::array<char, NAME_MAX + 1> name;
    // The new file's name until then; empty while it has none.
    std::array<char, NAME_MAX + 1> hidden;
};

// Opens `path` for writing, never when it is the file `input` has open under another name. A
// missing file is created, but not on /dev's own file system, which only devices belong in;
// where `writing` replaces, only as a new file that finish_output names. A regular file is
// written as `writing` says: in place, emptied first; or replaced by a new file in its folder,
// with its permission bits, and in place only where that folder takes no new file. A terminal's
// output processing and echo go off for the run; should it be the input's terminal too, its
// XON/XOFF flow control stays as the user set it.
Output open_output(const char* path, const Input& input, Writing writing) noexcept;

// untromvel's end: a new file, once `whole` and closed without error, takes the output's name;
// otherwise it is removed, and a file written in place is emptied. False if anything written
// may be lost, and then nothing of it is left in a regular file.
bool finish_output(Output& output, bool whole) noexcept;

// Flushes `out`, waits until a terminal (`terminal` holds its settings) has sent all, puts its
// settings back and closes it: false if anything written may be lost.
bool close_output(std::FILE* out, const termios* terminal) noexcept;

} // namespace tromvel
