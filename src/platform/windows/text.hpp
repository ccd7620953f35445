// SPDX-License-Identifier: MIT
// Windows names are UTF-16, the commands' are UTF-8. A name that is not valid UTF-16 (a lone
// surrogate, which Windows allows) is carried as the three bytes UTF-8 would give it, so that every
// name converts back to itself.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tromvel {

inline constexpr std::size_t TOO_LONG = static_cast<std::size_t>(-1);

// `wide`, null-terminated, as UTF-8 into `out`, null-terminated: returns how many bytes before
// the null, or TOO_LONG if `out` has no room.
std::size_t to_utf8(const wchar_t* wide, std::span<char> out) noexcept;

// The code point (or lone surrogate) that starts `text` at `at`, and how many bytes it takes
// (`size`): U+FFFD and 1 where the bytes there are no UTF-8.
char32_t decode_one(std::string_view text, std::size_t at, std::size_t& size) noexcept;

// `point` as UTF-16 into `out`, which has room for two units: returns how many it took.
std::size_t encode_one(char32_t point, wchar_t* out) noexcept;

// `text` as UTF-16 into `out`, null-terminated: returns how many units before the null, or
// TOO_LONG. Bytes that are no UTF-8 become U+FFFD.
std::size_t to_wide(std::string_view text, std::span<wchar_t> out) noexcept;

} // namespace tromvel
