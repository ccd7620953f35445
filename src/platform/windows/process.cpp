// SPDX-License-Identifier: MIT
#include "platform/platform.hpp"
#include "platform/windows/native.hpp"
#include "platform/windows/text.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace tromvel {

// Redirected, the line goes out as UTF-8 bytes, in one write; a console shows characters, not
// bytes, and is given UTF-16.
void write_message(std::string_view head, std::string_view path, std::string_view tail) noexcept {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how a redirected stream is told from a
    // console.
    if (error == nullptr || error == INVALID_HANDLE_VALUE || ::GetConsoleMode(error, &mode) == 0) {
        const auto size = [](std::string_view text) {
            // A precision is an int: a larger size could turn negative, which printf takes as none
            // given, and it would then read on to a null that a string_view need not have.
            return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
        };
        (void)std::fprintf(stderr, "%.*s%.*s%.*s", size(head), head.data(), size(path), path.data(),
                           size(tail), tail.data());
        return;
    }
    std::array<wchar_t, 1024> piece;
    std::size_t held = 0;
    const auto flush = [&piece, &held, error]() {
        DWORD wrote = 0;
        (void)::WriteConsoleW(error, piece.data(), static_cast<DWORD>(held), &wrote, nullptr);
        held = 0;
    };
    for (const std::string_view text : {head, path, tail}) {
        for (std::size_t at = 0; at < text.size();) {
            std::size_t size = 0;
            const char32_t point = decode_one(text, at, size);
            at += size;
            // Two units are the most encode_one writes, so a surrogate pair is never split between
            // two writes: with 1023 held, the piece goes out first, even if the next point needs
            // one unit.
            if (held + 2 > piece.size()) {
                flush();
            }
            held += encode_one(point, piece.data() + held);
        }
    }
    flush();
}

} // namespace tromvel
