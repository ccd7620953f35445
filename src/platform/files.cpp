// SPDX-License-Identifier: MIT
// The policy of file_policy.hpp, over this system's primitives.
#include "platform/file_policy.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tromvel {

Input open_input(const char* path, bool receive, StreamBuffer& buffer) noexcept {
    return FilePolicy<System>::open_input(path, receive, buffer);
}

std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept {
    return FilePolicy<System>::read(input, buffer, failed);
}

void close_input(Input& input) noexcept {
    FilePolicy<System>::close_input(input);
}

Output open_output(const char* path, const Input& input, Writing writing,
                   StreamBuffer& buffer) noexcept {
    return FilePolicy<System>::open_output(path, input, writing, buffer);
}

bool close_output(Output& output, bool whole) noexcept {
    return FilePolicy<System>::close_output(output, whole);
}

} // namespace tromvel
