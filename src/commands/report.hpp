// SPDX-License-Identifier: MIT
// What both commands tell their caller: exit statuses, how a copy ended, and every message, each
// one line on standard error.
#pragma once

#include <cstdint>
#include <string_view>

namespace tromvel {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_OPEN_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_IO_FAILED = 3;
inline constexpr int EXIT_DAMAGED = 4;

enum class Outcome { ok, read_failed, write_failed };

enum class Failure {
    usage, // the path is the command's name
    open_input,
    no_default_name,
    outside_input_folder,
    open_output,
    output_is_input,
    read,
    write,
    // The stream's damage: `at` is the offset of the damaged byte, `byte` what it is or is
    // followed by.
    bad_escape,
    flow_byte,
    cut_escape,
    no_trailer
};

// Tells `failure`, which concerns `path`, in one line through the platform, and returns the
// exit status that goes with it.
int report(Failure failure, std::string_view path, std::uint64_t at = 0,
           unsigned byte = 0) noexcept;

} // namespace tromvel
