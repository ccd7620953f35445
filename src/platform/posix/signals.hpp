// SPDX-License-Identifier: MIT
// The one place that knows about signals: every signal whose default action ends the process
// puts the changed terminals back, drops what is still queued for them, takes back the
// unfinished output, and ends the process by the same signal, so that the caller's status shows
// it. prepare_process (platform/platform.hpp) sets them up; a signal ignored already stays ignored,
// and SIGXFSZ is ignored from then on, so that a write past the file size limit fails and is
// reported.
#pragma once

#include "platform/taken_back.hpp"

#include <climits>
#include <csignal>
#include <sys/types.h>
#include <termios.h>

namespace tromvel {

// Call just before changing the settings of terminal `fd`, which are `saved`; true if the
// signals will put them back (room for two terminals, a run's input and output).
bool restore_on_signal(int fd, const termios& saved) noexcept;

// Call once the settings of `fd` are back.
void stop_restoring_on_signal(int fd) noexcept;

class SignalsHeld;

// The unfinished output that a signal takes back: a file cut back and written on from there, or
// a new file removed from its folder.
UnfinishedOutput<int, NAME_MAX + 1, SignalsHeld>& taken_back_on_signal() noexcept;

// While one lives, the signals above wait: what the handler finds is never half changed.
class SignalsHeld : Unmoved {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();

private:
    sigset_t before_;
};

} // namespace tromvel
