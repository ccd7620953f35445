// SPDX-License-Identifier: MIT
#include "platform/platform.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>

namespace tromvel {

// One call, so that the line is one write on the unbuffered stream.
void write_message(std::string_view head, std::string_view path, std::string_view tail) noexcept {
    const auto size = [](std::string_view text) {
        return static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    };
    (void)std::fprintf(stderr, "%.*s%.*s%.*s", size(head), head.data(), size(path), path.data(),
                       size(tail), tail.data());
}

} // namespace tromvel
