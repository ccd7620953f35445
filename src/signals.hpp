// SPDX-License-Identifier: MIT
// The one place that knows about signals: while a terminal's settings are changed, SIGINT,
// SIGTERM and SIGHUP put them back, drop what is still queued for the line, and end the
// process by the same signal, so that the caller's status shows it.
#pragma once

#include <termios.h>

namespace tromvel {

// Call just before changing the settings of terminal `fd`, which are `saved`; true if the
// signals will put them back (room for two terminals, a run's input and output).
bool restore_on_signal(int fd, const termios& saved) noexcept;

// Call once the settings of `fd` are back: the last one gone, the signals are as before.
void stop_restoring_on_signal(int fd) noexcept;

} // namespace tromvel
