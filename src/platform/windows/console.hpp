// SPDX-License-Identifier: MIT
// The one place that knows about console control: Ctrl+C, Ctrl+Break and closing the console
// put the changed COM ports back, drop what is still queued for them, take back the unfinished
// output, and end the process with STATUS_CONTROL_C_EXIT, so that the caller's status shows it.
// prepare_process (platform/platform.hpp) sets this up; console.cpp gives the primitives that
// watch an unfinished output.
#pragma once

#include "platform/windows/native.hpp"

namespace tromvel {

// Call just before changing the settings of `port`, which are `saved`; true if the handler will
// put them back (room for two ports, a run's input and output).
bool restore_on_control(HANDLE port, const NativeLineSettings& saved) noexcept;

// Call once the settings of `port` are back.
void stop_restoring_on_control(HANDLE port) noexcept;

} // namespace tromvel
