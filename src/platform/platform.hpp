// SPDX-License-Identifier: MIT
// The platform as both commands see it: the arguments, the process prepared, the messages
// written, and an input and an output opened, read or written, and closed: by the one policy of
// file_policy.hpp, over the primitives each system gives in a folder of its own (posix/,
// windows/). The commands hold an Input and an Output and go through these calls alone: they
// include no system header and make no system call of their own.
#pragma once

#include "platform/ends.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace tromvel {

// The size of each stream's buffer: many chunks, so that system calls stay few.
inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{128} * 1024;

// The system's rules for paths, which the commands follow too. PATH_SIZE: the longest path the
// system opens, its terminating null included; is_separator: what ends a folder's name in a path;
// name_cut: where `name`, cut to at most `keep` bytes, ends. END_STATE_SIZE: room for what the
// platform keeps of an end.
#ifdef _WIN32
// The longest path Windows opens is 32767 UTF-16 units; as UTF-8, each takes at most 3 bytes.
inline constexpr std::size_t PATH_SIZE = 3 * 32767 + 1;
inline constexpr std::size_t END_STATE_SIZE = std::size_t{224} * 1024;

constexpr bool is_separator(char c) noexcept {
    return c == '/' || c == '\\';
}

// Names are text here: a cut inside a character would make another name of it, so the
// character goes whole.
constexpr std::size_t name_cut(const char* name, std::size_t keep) noexcept {
    constexpr std::size_t LONGEST = 4;
    std::size_t cut = keep;
    while (cut > 0 && keep - cut < LONGEST - 1 &&
           (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return cut;
}
#else
inline constexpr std::size_t PATH_SIZE = PATH_MAX;
inline constexpr std::size_t END_STATE_SIZE = 2048;

constexpr bool is_separator(char c) noexcept {
    return c == '/';
}

// Names are bytes here, cut anywhere.
constexpr std::size_t name_cut(const char* /*name*/, std::size_t keep) noexcept {
    return keep;
}
#endif

// A stream's buffer, and room for what the platform keeps of the end it is given to: given by
// the caller so that nothing is allocated, it must outlive the end. Page-aligned, like dd's: the
// system copies to and from it faster.
struct alignas(4096) StreamBuffer {
    std::array<char, STREAM_BUFFER_SIZE> bytes;
    alignas(16) std::array<std::byte, END_STATE_SIZE> state;
};

// What each system gives the policy: primitives.hpp, seen only by the platform.
struct System;

// The command an executable runs, which its *_main.cpp defines: given the process's arguments as
// UTF-8 strings, it returns the process's status. The platform's entry (platform/*/entry.cpp,
// linked only into the executables) calls it with the arguments `main` was given, where they are
// already that, or converted from what the system holds (Windows).
int command_main(int argc, const char* const* argv) noexcept;

// Call once, first thing: whatever ends the process from outside (a signal, a console's Ctrl+C)
// puts changed terminals back and takes back an unfinished output before the process ends, with
// a status that tells how it ended. Writing past a file size limit fails instead of ending it.
void prepare_process() noexcept;

// Writes one line on standard error, in one piece where the system allows: `head`, `path` and
// `tail`, all UTF-8, `tail` ending in a line feed. Each platform shows it as its console wants;
// should that fail, nothing is left to tell anyone.
void write_message(std::string_view head, std::string_view path, std::string_view tail) noexcept;

using Input = InputOf<System>;

// Opens `path` for reading, buffered by `buffer`. A terminal is read as it is set, unless
// `receive`: then it is a line that brings bytes unchanged for the run, and is read until it has
// been quiet for a while after a trailer, since a line has no end of file.
Input open_input(const char* path, bool receive, StreamBuffer& buffer) noexcept;

// Reads up to buffer.size() bytes: returns how many, 0 at the end; `failed` tells a failure.
// An Input holding only a stream (as a test makes one) is read from the stream.
std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept;

// Whether reading an input failed, once its reads have ended: a read error, or a terminal that
// hung up, whose reads end as at the end of a file.
bool input_failed(const Input& input) noexcept;

// Puts a terminal's settings back, then closes the input. All of it has been read, or its
// failure seen, so closing can lose nothing.
void close_input(Input& input) noexcept;

using Output = OutputOf<System>;

// Opens `path` for writing, buffered by `buffer`, never when it is the file `input` has open
// under another name. A missing file is created, but not where only devices belong; where
// `writing` replaces, only as a new file that close_output names. A regular file is written as
// `writing` says: in place, emptied first; or replaced by a new file in its folder, with its
// permissions and access control list, and in place only where that folder takes no new file or
// lets no name go. A terminal sends the bytes
// unchanged for the run; should it be the input's terminal too, its flow control of what is sent
// stays as the user set it.
Output open_output(const char* path, const Input& input, Writing writing,
                   StreamBuffer& buffer) noexcept;

// Writes all of `bytes`, buffered: false if the output took less.
bool write_output(Output& output, std::span<const std::uint8_t> bytes) noexcept;

// Flushes and closes the output; a terminal first sends all that was written, however long the
// far end holds the line, and then gets its settings back. Written with Writing::replace, a new
// file takes the output's name once `whole`, and is removed otherwise, and a file written in
// place is emptied unless `whole`. False if anything written may be lost, and then nothing of it
// is left in a file that was to be whole or untouched. An Output holding only a stream is
// flushed and closed.
bool close_output(Output& output, bool whole) noexcept;

} // namespace tromvel
