// SPDX-License-Identifier: MIT
// Reading and closing the input, the same on every system.
#include "platform/platform.hpp"
#include "platform/primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tromvel {

std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept {
    if (is_line(input.native)) {
        // A negative count means failure: it is turned into 0 before the cast, which would make -1
        // a huge size.
        const std::ptrdiff_t got = receive(input.native.line, buffer);
        failed = got < 0;
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.stream);
    // A short count alone may be the end; 100 bytes of 4096 with the error flag set returns 100
    // and sets `failed`.
    failed = got < buffer.size() && std::ferror(input.stream) != 0;
    return got;
}

void close_input(Input& input) noexcept {
    if (is_line(input.native)) {
        // Done before fclose, while the terminal is still open.
        put_line_back(input);
    }
    (void)std::fclose(input.stream);
    input.stream = nullptr;
}

} // namespace tromvel
