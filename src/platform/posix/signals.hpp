// SPDX-License-Identifier: MIT
// The one place that knows about signals: every signal whose default action ends the process
// puts the changed terminals back, drops what is still queued for them, takes back the
// unfinished output, and ends the process by the same signal, so that the caller's status shows
// it. prepare_process (platform/platform.hpp) sets them up; a signal ignored already stays ignored,
// and SIGXFSZ is ignored from then on, so that a write past the file size limit fails and is
// reported.
#pragma once

#include "platform/changed_lines.hpp"

#include <csignal>
#include <sys/types.h>
#include <termios.h>

namespace tromvel {

// Call just before changing the settings of terminal `fd`, which are `saved`; true if the
// signals will put them back (room for two terminals, a run's input and output).
bool restore_on_signal(int fd, const termios& saved) noexcept;

// Call once the settings of `fd` are back.
void stop_restoring_on_signal(int fd) noexcept;

// The unfinished output that a signal takes back, by what is open as `fd`: with `name`, the
// folder that holds it, and the file `name` there is removed; with `name` null, the file itself,
// cut back to `length` bytes and written on from there. Only one at a time.
void take_back_on_signal(int fd, const char* name, off_t length = 0) noexcept;

// Call once the unfinished output is finished or taken back.
void stop_taking_back_on_signal() noexcept;

// While one lives, the signals above wait: what the handler finds is never half changed.
class SignalsHeld : Unmoved {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();

private:
    sigset_t before_;
};

} // namespace tromvel
