// SPDX-License-Identifier: MIT
// Terminals, such as serial ports, as the commands use them: for a run, bytes cross unchanged in
// the direction it uses the line, and speed, parity, character size and flow control stay as
// the user set them.
#pragma once

#include "codec/line_end.hpp"
#include "platform/ends.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <termios.h>

namespace tromvel {

// Changes the settings of terminal `fd`, which are `saved`, for `use`; from then until
// put_back, a signal that ends the process puts `saved` back first. Receiving, what the line
// brought before is dropped: the stream starts once the line is set. Sending on a terminal
// that the run receives from too, `user` holds the settings from before it was received from,
// whose XON/XOFF flow control of what is sent comes back.
bool make_transparent(int fd, const termios& saved, LineUse use,
                      const termios* user = nullptr) noexcept;

// Puts the settings back: false if that failed.
bool put_back(int fd, const termios& saved) noexcept;

struct Line {
    int fd = -1;
    LineEnd end;
};

} // namespace tromvel
