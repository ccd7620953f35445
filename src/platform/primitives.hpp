// SPDX-License-Identifier: MIT
// What each system's folder (posix/, windows/) gives the policy written once in src/platform/.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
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

} // namespace tromvel
