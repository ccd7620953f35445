// SPDX-License-Identifier: MIT
// The one place that knows about console control: Ctrl+C, Ctrl+Break and closing the console
// put the changed COM ports back, drop what is still queued for them, take back the unfinished
// output, and end the process with STATUS_CONTROL_C_EXIT, so that the caller's status shows it.
// prepare_process (platform/files.hpp) sets this up.
#pragma once

#include "platform/changed_lines.hpp"
#include "platform/windows/native.hpp"

#include <cstdint>

namespace tromvel {

// Call just before changing the settings of `port`, which are `saved`; true if the handler will
// put them back (room for two ports, a run's input and output).
bool restore_on_control(HANDLE port, const PortSettings& saved) noexcept;

// Call once the settings of `port` are back.
void stop_restoring_on_control(HANDLE port) noexcept;

// The unfinished output that the handler cuts back to `size` bytes: a file written in place. Only
// one at a time. (A new file is marked to be removed once closed until it is whole: ending
// closes it.)
void take_back_on_control(HANDLE file, std::uint64_t size) noexcept;

// While one lives, the handler waits: what it finds is never half changed. Never nested.
class ControlHeld : Unmoved {
public:
    ControlHeld() noexcept;
    ~ControlHeld();
};

// Call once the unfinished output is finished or taken back, before its handle closes; the
// second form while holding the handler off already.
void stop_taking_back_on_control() noexcept;
void stop_taking_back_on_control(const ControlHeld& held) noexcept;

// Marks `file`, opened with DELETE access, to be removed once closed, or not: false if that
// failed.
bool remove_on_close(HANDLE file, bool remove) noexcept;

// Cuts `file` to `size` bytes, whatever its position, and puts its position there, where those
// who share the handle write next: false if that failed.
bool cut_file(HANDLE file, std::uint64_t size = 0) noexcept;

} // namespace tromvel
