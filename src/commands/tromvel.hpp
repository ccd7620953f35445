// SPDX-License-Identifier: MIT
// The command line: tromvel <input> [<output>].
#pragma once

#include "commands/command.hpp"
#include "commands/report.hpp"
#include "kernels/kernel.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstddef>

namespace tromvel {

// How many bytes of the input's path the default output name keeps at most: with STREAM_SUFFIX
// and the terminating null, the name fits in 2048 bytes.
inline constexpr std::size_t NAME_KEEP = 2043;

struct OutputName {
    std::array<char, NAME_KEEP + sizeof STREAM_SUFFIX> bytes;
    // The bytes cut off held a '/', or the cut fell just after one: the name is not the
    // input's own in the input's folder.
    bool outside_input_folder;
    const char* c_str() const noexcept { return bytes.data(); }
};

// The input path cut to NAME_KEEP bytes (fewer where the platform's names are text and the cut
// would split a character), with STREAM_SUFFIX appended.
OutputName default_output_name(const char* input) noexcept;

// Zeroes `buffer` and writes all of it as the trailer; false if the stream took less.
bool write_trailer(Output& out, Encoded buffer) noexcept;

// Copies `in` to `out` as an escaped stream, trailer included. A failed read ends the input;
// a failed write ends the copy.
Outcome convert_file(Input& in, Output& out, const Kernel& kernel = best_kernel()) noexcept;

// Runs convert_file, closes `in` and then `out`, and reports the first failure, if any, naming
// the path it concerns: returns the exit status.
int convert_streams(Input& in, Output& out, const char* input_path, const char* output_path,
                    const Kernel& kernel = best_kernel()) noexcept;

// The whole process, with the kernel chosen once at its start: returns its exit status.
int run_tromvel(int argc, const char* const* argv, const Kernel& kernel = best_kernel()) noexcept;

} // namespace tromvel
