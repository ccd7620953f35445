// SPDX-License-Identifier: MIT
// The policy of file_policy.hpp, over this system's primitives, keeping what it knows of each end
// in the room its buffer gives.
#include "platform/file_policy.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>

namespace tromvel {
namespace {

// Builds a fresh State in the buffer's own bytes, so nothing is allocated and no destructor is run
// here. The reference dies with the StreamBuffer, and a second call on the same buffer overwrites
// the state of the end opened first: input and output each need their own.
template <typename State>
State& state_in(StreamBuffer& buffer) noexcept {
    // 16 is the alignment StreamBuffer gives `state`; a State outgrowing END_STATE_SIZE, 2048
    // bytes on POSIX, stops the build instead of overrunning the array.
    static_assert(sizeof(State) <= END_STATE_SIZE && alignof(State) <= 16, "the room is enough");
    return *new (buffer.state.data()) State{};
}

} // namespace

Input open_input(const char* path, bool receive, StreamBuffer& buffer) noexcept {
    return FilePolicy<System>::open_input(path, receive, buffer,
                                          state_in<InputState<System>>(buffer));
}

std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept {
    return FilePolicy<System>::read(input, buffer, failed);
}

bool input_failed(const Input& input) noexcept {
    return FilePolicy<System>::failed(input);
}

void close_input(Input& input) noexcept {
    FilePolicy<System>::close_input(input);
}

Output open_output(const char* path, const Input& input, Writing writing,
                   StreamBuffer& buffer) noexcept {
    return FilePolicy<System>::open_output(path, input, writing, buffer,
                                           state_in<OutputState<System>>(buffer));
}

bool write_output(Output& output, std::span<const std::uint8_t> bytes) noexcept {
    // With items of size 1, fwrite counts bytes, and an empty span gives 0 == 0, true. Bytes still
    // buffered can fail later, so close_output's result matters too.
    return std::fwrite(bytes.data(), 1, bytes.size(), output.stream) == bytes.size();
}

bool close_output(Output& output, bool whole) noexcept {
    return FilePolicy<System>::close_output(output, whole);
}

} // namespace tromvel
