// SPDX-License-Identifier: MIT
// The name a new file has beside the output until it is whole: hidden from listings that skip
// dot-files, telling whose it is, and another at each attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tromvel {

// How many attempts a new file gets at a name that nothing else uses.
inline constexpr unsigned NAME_ATTEMPTS = 100;

// The most units a name in a folder may have, on every file system the commands write to.
inline constexpr std::size_t NAME_UNITS = 255;

// How many random letters end a hidden name.
inline constexpr std::size_t HIDDEN_RANDOM = 10;

// How many units a hidden name has beyond the output's name that it keeps.
inline constexpr std::size_t HIDDEN_EXTRA = HIDDEN_RANDOM + 2;

// Writes "." `kept` "." and HIDDEN_RANDOM letters, then a null, at `out`, which has room for
// kept.size() + HIDDEN_EXTRA + 1 units: the letters from `seed` (what this process and the
// time make it) and `attempt`. Returns where the null is.
template <typename Char>
Char* write_hidden_name(std::basic_string_view<Char> kept, std::uint64_t seed, unsigned attempt,
                        Char* out) noexcept {
    constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t BASE = sizeof DIGITS - 1;
    seed += (std::uint64_t{attempt} + 1) * 0x9e3779b97f4a7c15U;
    *out++ = Char{'.'};
    out += kept.copy(out, kept.size());
    *out++ = Char{'.'};
    for (std::size_t i = 0; i < HIDDEN_RANDOM; ++i, seed /= BASE) {
        *out++ = static_cast<Char>(DIGITS[seed % BASE]);
    }
    *out = Char{};
    return out;
}

} // namespace tromvel
