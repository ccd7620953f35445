// SPDX-License-Identifier: MIT
// What both commands do before their own work, written once: the arguments checked, the input
// opened, the output named and opened, each refusal reported.
#pragma once

#include "commands/report.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tromvel {

// Why there is no default output name: what to report, and the path it names.
struct Refusal {
    Failure failure;
    std::string_view path;
};

// What sets one command's start apart from the other's.
struct Command {
    const char* name; // as its usage line gives it
    bool receive;     // a terminal as its input is a line it receives from
    Writing writing;
    // Writes the default output name of `input`, terminated, into `name`; or, where it has
    // none, says why in `refusal` and returns false.
    bool (*name_output)(const char* input, std::span<char> name, Refusal& refusal) noexcept;
};

// Room for either command's default output name.
inline constexpr std::size_t DEFAULT_NAME_SIZE = PATH_SIZE;

// Both ends of a run, with what must outlive their streams.
struct Ends {
    const char* input_path;
    const char* output_path;
    Input input;
    Output output;
    StreamBuffer input_buffer;
    StreamBuffer output_buffer;
    std::array<char, DEFAULT_NAME_SIZE> default_name;
};

// Prepares the process and opens both ends as `command` does: EXIT_OK, both open; or the exit
// status of the failure, reported, with nothing left open.
int open_ends(const Command& command, int argc, const char* const* argv, Ends& ends) noexcept;

} // namespace tromvel
