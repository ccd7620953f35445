// SPDX-License-Identifier: MIT
// What both commands tell their caller: exit statuses, and how a copy ended.
#pragma once

namespace tromvel {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_OPEN_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_IO_FAILED = 3;
inline constexpr int EXIT_DAMAGED = 4;

enum class Outcome { ok, read_failed, write_failed };

} // namespace tromvel
