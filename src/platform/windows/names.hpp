// SPDX-License-Identifier: MIT
// Paths as Windows opens them, from the commands' UTF-8.
#pragma once

#include "platform/windows/native.hpp"

#include <string_view>

namespace tromvel {

// `path` as Windows is to open it: a COM port by its device's name, a long path as a full one
// behind \\?\. False if it does not fit.
bool widen_path(std::string_view path, WidePath& wide) noexcept;

// Whether `wide` names a device (\\.\COM10, \\.\C:, \\.\pipe\name), not a file.
bool is_device(const WidePath& wide) noexcept;

// `wide` as a full path, as Windows opens it however long.
bool make_full_path(const WidePath& wide, WidePath& full) noexcept;

} // namespace tromvel
