// SPDX-License-Identifier: MIT
// What the platform keeps of a run's input and output, the same on every system: the policy of
// src/platform/file_policy.hpp fills it in over the primitives of a `System` (primitives.hpp),
// which gives the types it holds.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tromvel {

// How a line is used for a run: the bytes it sends or receives cross unchanged.
enum class LineUse { send, receive };

enum class OutputRefused { cannot_open, is_input };

// How a regular file is written: in place, or into a new file that takes its name only once it
// is whole, as both commands write it.
enum class Writing { in_place, replace };

template <typename System>
struct InputState {
    typename System::File file = System::NO_FILE;
    typename System::Identity identity{};
    bool line = false; // its settings are changed, and `saved` puts them back
    typename System::LineSettings saved{};
    typename System::Line received{}; // a line is read here, not through the stream
};

// How an output is finished.
enum class Way {
    as_is,     // flushed and closed
    line,      // all of it sent, then its settings put back
    in_place,  // a file whole, or cut back to `start`
    new_file,  // a new file that takes the output's name at `place` once whole
    held_back, // a new file copied to `held_back_for` once whole
};

template <typename System>
struct OutputState {
    Way way = Way::as_is;
    typename System::File file = System::NO_FILE; // the stream's, for what the stream cannot do
    typename System::LineSettings saved{};
    std::uint64_t start = 0;
    typename System::Place place{};
    // The new file, unnamed, takes the name as a link of its own, not by a rename: the folder
    // lets no name go.
    bool link_only = false;
    typename System::File held_back_for = System::NO_FILE;
};

// An end as the commands hold it: its stream, and what the platform keeps of it, in room the
// caller gives; null where there is none (an end that a test makes of a stream alone).
template <typename System>
struct InputOf {
    std::FILE* stream = nullptr; // null: the input could not be opened, or is a folder
    InputState<System>* native = nullptr;

    bool opened() const noexcept { return stream != nullptr; }
};

template <typename System>
struct OutputOf {
    std::FILE* stream = nullptr; // null: `refused` says why
    OutputRefused refused = OutputRefused::cannot_open;
    OutputState<System>* native = nullptr;

    bool opened() const noexcept { return stream != nullptr; }
};

} // namespace tromvel
