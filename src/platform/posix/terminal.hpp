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

// A terminal being received from, read until its stream ends as codec/line_end.hpp says.
struct Line {
    int fd = -1;
    LineEnd end;
};

} // namespace tromvel
