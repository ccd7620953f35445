// SPDX-License-Identifier: MIT
// What both commands share: their exit statuses, and how they open, read and close their input
// and output, terminals included.
#pragma once

#include "terminal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <sys/stat.h>
#include <termios.h>

namespace tromvel {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_OPEN_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_IO_FAILED = 3;

// How the name of a stream ends.
inline constexpr char STREAM_SUFFIX[] = ".zqs";

// The size of each stream's buffer: many chunks, so that system calls stay few.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{128} * 1024;

enum class Outcome { ok, read_failed, write_failed };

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

struct Output {
    std::FILE* stream; // null: `refused` says why
    OutputRefused refused;
    bool regular;  // a regular file, which a failed run may take back
    bool terminal; // its output processing is off, and `saved` puts it back
    termios saved;
    struct stat status;
};

// Opens `path` for writing, never when it is the input file `input` under another name: a
// regular file is emptied, a terminal's output processing and echo go off for the run.
Output open_output(const char* path, const struct stat& input) noexcept;

// After a failure: removes the regular file that `output` opened at `path`; where `path` is
// only a link to it, empties it instead, so that no part of a file is left either way. False if
// there was nothing to take back, or it could not be.
bool take_back(const Output& output, const char* path) noexcept;

// Flushes `out`, waits until a terminal (`terminal` holds its settings) has sent all, puts its
// settings back and closes it: false if anything written may be lost.
bool close_output(std::FILE* out, const termios* terminal) noexcept;

} // namespace tromvel
