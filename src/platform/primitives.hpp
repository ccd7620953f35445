// SPDX-License-Identifier: MIT
// What each system's folder (posix/, windows/) gives the policy written once in src/platform/.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tromvel {

// Whether the input is a line whose settings the run changed, read through receive().
bool is_line(const NativeInput& input) noexcept;

// Reads what the line brings next into `buffer`, until the stream ends as codec/line_end.hpp
// says: returns how many bytes, 0 once it has ended (or the line hung up), or -1 if reading
// failed (on Windows also where the port saw bytes lost or garbled).
std::ptrdiff_t receive(Line& line, std::span<std::uint8_t> buffer) noexcept;

// Puts back the settings of an input that is such a line.
void put_line_back(Input& input) noexcept;

// Whether the output is a new file that takes the output's name once whole (close_new_file).
bool is_new_file(const NativeOutput& output) noexcept;

// Whether the output is a file written in place that a failure cuts back (close_in_place).
bool is_in_place(const NativeOutput& output) noexcept;

// Flushes and closes `out`, the stream of such an output, which takes the output's name if
// `whole` and is removed otherwise: false if anything written may be lost.
bool close_new_file(NativeOutput& native, std::FILE* out, bool whole) noexcept;

// Flushes and closes `out`, the stream of such an output, cutting it back to where it stood
// unless `whole`: false if anything written may be lost.
bool close_in_place(NativeOutput& native, std::FILE* out, bool whole) noexcept;

// Flushes and closes `out`, the stream of any other output (a line's settings put back once all
// is sent; on Windows a standard output held back is written only if `whole`).
bool close_as_is(NativeOutput& native, std::FILE* out, bool whole) noexcept;

} // namespace tromvel
