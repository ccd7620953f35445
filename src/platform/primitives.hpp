// SPDX-License-Identifier: MIT
// What each system gives the policy of file_policy.hpp: small calls, each one system call or a
// few, that know nothing of what a run may do. posix/ and windows/ define them, over the types
// their native.hpp names; a test gives a fake of its own.
#pragma once

#include "platform/ends.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#ifdef _WIN32
#include "platform/windows/native.hpp"
#else
#include "platform/posix/native.hpp"
#endif

namespace tromvel {

// Where an output's path leads.
enum class Found {
    nowhere, // nothing that could be opened, or refused on the way
    given,   // a file this process has open already (/dev/stdout)
    named,   // a name, looked at, in a folder
};

// What creating or naming a new file came to.
enum class Made { made, exists, refused, failed };

// How a new file takes the output's name.
enum class Rule {
    rename,   // renamed over it
    link,     // made unnamed and linked under it: the folder takes names but lets none go
    in_place, // it cannot: the output is written in place
};

// The output's name in its folder, and where a hidden name beside it is written: `out`, with
// room for `room` units, its null included; null where the name has no folder part.
template <typename Char>
struct NamePart {
    std::basic_string_view<Char> base;
    Char* out;
    std::size_t room;
};

struct System {
    using File = NativeFile;
    using Identity = NativeIdentity; // which file an open one is, and what it is
    using LineSettings = NativeLineSettings;
    using Line = NativeLine;
    using Place = NativePlace;   // an output's folder and name, and a new file's name there
    using Looked = NativeLooked; // `exists`, `regular`, `identity`, of a name not yet opened
    using Char = NativeChar;     // a name's unit
    using Held = NativeHeld;     // while one lives, whatever ends the process from outside waits
    static inline const File NO_FILE = NATIVE_NO_FILE;

    // Opening and identifying. A file handed to stream_of is the stream's from then on, closed
    // with it or, should no stream be made, at once.
    static File open_input(const char* path, Identity& identity) noexcept; // NO_FILE: a folder too
    static bool identify(File file, Identity& identity) noexcept;
    static bool is_regular(const Identity& identity) noexcept;
    static bool same_file(const Identity& a, const Identity& b) noexcept; // proved one file
    // Writing `output` may write over what `input` reads.
    static bool may_be_same(const Identity& output, const Identity& input) noexcept;
    static bool same_line(const Identity& a, const Identity& b) noexcept;
    static std::FILE* stream_of(File file, bool write) noexcept;
    // The stream of a new file, which hands its bytes to the disk as they come where it can.
    static std::FILE* new_file_stream(File file) noexcept;
    static File duplicate(File file) noexcept;
    static void close_file(File file) noexcept;

    // Lines.
    static bool read_line_settings(File file, const Identity& identity,
                                   LineSettings& saved) noexcept;
    // From then until put_back, an ending process puts `saved` back first; see
    // posix/terminal.cpp and windows/port.cpp.
    static bool make_raw(File file, const LineSettings& saved, LineUse use,
                         const LineSettings* user) noexcept;
    static bool put_back(File file, const LineSettings& saved) noexcept;
    static bool drain(File file) noexcept; // waits until all written is sent
    static Line line_of(File file) noexcept;
    // Whether `file` is a terminal that hung up: its reads end as at the end of a file.
    static bool hung_up(File file) noexcept;
    // Reads until the stream ends as codec/line_end.hpp says: how many bytes, 0 once it has
    // ended (or the line hung up), -1 if reading failed.
    static std::ptrdiff_t receive(Line& line, std::span<std::uint8_t> buffer) noexcept;

    // Outputs by name.
    static Found find_output(const char* path, Writing writing, Place& place, Looked& looked,
                             File& given) noexcept;
    // Whether the system's own rules let the output found be written (or replaced).
    static bool may_write(const Place& place, const Looked& looked, Writing writing) noexcept;
    static Rule replacing_rule(const Place& place, const Looked& looked) noexcept;
    // Opens the output itself, and is done with its place.
    static File open_named(Place& place, const Looked& looked) noexcept;
    static void close_place(Place& place) noexcept;

    // New files beside the output, permission bits no wider than `old`'s where there is one.
    static File create_unnamed(Place& place, const Looked* old) noexcept; // NO_FILE: none
    static Made create_hidden(Place& place, const Looked* old, File& file) noexcept;
    static Made take_on(Place& place, File file, const Looked& old) noexcept;
    static void remove_new(Place& place, File file) noexcept; // and closes it
    static NamePart<Char> hidden_part(Place& place) noexcept;
    static std::size_t name_keep(std::basic_string_view<Char> base, std::size_t most) noexcept;
    static std::uint64_t name_seed() noexcept;
    static bool sync_data(File file) noexcept;
    static Made link_hidden(Place& place, File file) noexcept; // an unnamed file's hidden name
    static bool link_as_name(Place& place, File file) noexcept;
    static bool rename_over(Place& place) noexcept; // the hidden name takes the output's
    static void remove_hidden(Place& place) noexcept;

    // Files written in place.
    static bool write_position(File file, const Identity& identity, std::uint64_t& at) noexcept;
    static bool file_size(File file, std::uint64_t& size) noexcept;
    static bool cut(File file, std::uint64_t length) noexcept; // and written on from there
    static bool seek(File file, std::uint64_t at) noexcept;
    static File create_temporary() noexcept; // read and written, gone once closed
    static bool copy_all(File from, File to) noexcept;

    // What an ending process takes back: a new file removed, a file cut back.
    static void watch_new(Place& place, File file) noexcept;
    // `keep`: the new file is to stay once closed. False if that cannot be had.
    static bool unwatch_new(Place& place, File file, bool keep) noexcept;
    static void watch_in_place(File file, std::uint64_t length) noexcept;
    static void unwatch_in_place() noexcept;
};

} // namespace tromvel
