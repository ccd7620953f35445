// SPDX-License-Identifier: MIT
// COM ports as the commands use them: for a run, bytes cross unchanged in the direction it uses
// the line, and speed, parity, character size and flow control stay as the user set them (with
// `mode COM5: baud=115200 xon=on`, for instance).
#pragma once

#include "platform/windows/native.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tromvel {

enum class LineUse { send, receive };

// Reads the settings of `port` into `saved`: false if it is no COM port.
bool read_port_settings(HANDLE port, PortSettings& saved) noexcept;

// Changes the settings of `port`, which are `saved`, for `use`; from then until put_back, a
// console's Ctrl+C puts `saved` back first. Receiving, what the line brought before is dropped.
// Sending on a port that the run receives from too, `user` holds the settings from before it was
// received from, whose XON/XOFF flow control of what is sent comes back. Writes never time out.
bool make_transparent(HANDLE port, const PortSettings& saved, LineUse use,
                      const PortSettings* user = nullptr) noexcept;

// Puts the settings back: false if that failed.
bool put_back(HANDLE port, const PortSettings& saved) noexcept;

} // namespace tromvel
