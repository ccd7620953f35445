// SPDX-License-Identifier: MIT
// COM ports as the commands use them: for a run, bytes cross unchanged in the direction it uses
// the line, and speed, parity, character size and flow control stay as the user set them (with
// `mode COM5: baud=115200 xon=on`, for instance).
#include "codec/line_end.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/windows/console.hpp"

#include <cstdio>
#include <cstring>

namespace tromvel {
namespace {

// Receiving, a read returns once the line has paused this long after a byte, or with nothing
// after LINE_QUIET_MS. (Wine does not honour the MAXDWORD form of "return at once".)
constexpr DWORD RECEIVE_PAUSE_MS = 50;

// COMMTIMEOUTS is five DWORDs, with no room between them.
bool same_timeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

enum class LineState { sound, failed, hung_up };

// What a port tells of the line beside its bytes, where it tells anything (a pseudo-terminal
// under wine tells nothing): bytes lost or garbled on the way (an overrun, a framing or parity
// error, a break) fail the read; the far end's carrier, once seen, dropping is a hang-up, which
// ends the stream where it stands.
LineState line_state(NativeLine& line) noexcept {
    constexpr DWORD DAMAGE = CE_BREAK | CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;
    DWORD errors = 0;
    if (::ClearCommError(line.port, &errors, nullptr) != 0 && (errors & DAMAGE) != 0) {
        return LineState::failed;
    }
    DWORD modem = 0;
    if (::GetCommModemStatus(line.port, &modem) != 0) {
        const bool carrier = (modem & MS_RLSD_ON) != 0;
        if (line.carrier && !carrier) {
            return LineState::hung_up;
        }
        line.carrier = carrier;
    }
    return LineState::sound;
}

// Reads the settings of `port` into `saved`: false if it is no COM port.
bool read_port_settings(HANDLE port, NativeLineSettings& saved) noexcept {
    saved = {};
    saved.state.DCBlength = sizeof saved.state;
    return ::GetCommState(port, &saved.state) != 0 && ::GetCommTimeouts(port, &saved.timeouts) != 0;
}

} // namespace

bool System::read_line_settings(HANDLE file, const NativeIdentity& /*identity*/,
                                NativeLineSettings& saved) noexcept {
    return ::GetFileType(file) == FILE_TYPE_CHAR && read_port_settings(file, saved);
}

// Receiving, what the line brought before is dropped; writes never time out. No `user`
// settings come: a port is had alone, so never both ends of a run (same_line).
bool System::make_raw(HANDLE file, const NativeLineSettings& saved, LineUse use,
                      const NativeLineSettings* /*user*/) noexcept {
    DCB state = saved.state;
    COMMTIMEOUTS timeouts = saved.timeouts;
    // Every byte as it is: no NUL dropped (the trailer is zeros), no byte put for a faulty one,
    // and no error that stops the port until it is cleared.
    state.fBinary = TRUE;
    state.fNull = FALSE;
    state.fErrorChar = FALSE;
    state.fAbortOnError = FALSE;
    if (use == LineUse::send) {
        // A line held by XOFF waits however long.
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
    } else {
        // The receiver sends nothing, so an XON or XOFF from the line can only be damage, to be
        // seen rather than taken by the port.
        state.fOutX = FALSE;
        timeouts.ReadIntervalTimeout = RECEIVE_PAUSE_MS;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(LINE_QUIET_MS);
    }
    if (!restore_on_control(file, saved)) {
        return false;
    }
    NativeLineSettings now{};
    if (::SetCommState(file, &state) != 0 && ::SetCommTimeouts(file, &timeouts) != 0 &&
        read_port_settings(file, now) && now.state.fBinary != 0 && now.state.fNull == 0 &&
        now.state.fErrorChar == 0 && now.state.fAbortOnError == 0 &&
        now.state.fOutX == state.fOutX && same_timeouts(now.timeouts, timeouts) &&
        (use == LineUse::send || ::PurgeComm(file, PURGE_RXCLEAR) != 0)) {
        if (use == LineUse::receive) {
            // The line's errors from before the run are none of its own.
            DWORD errors = 0;
            (void)::ClearCommError(file, &errors, nullptr);
        }
        return true;
    }
    (void)put_back(file, saved);
    return false;
}

bool System::put_back(HANDLE file, const NativeLineSettings& saved) noexcept {
    DCB state = saved.state;
    COMMTIMEOUTS timeouts = saved.timeouts;
    const bool back = ::SetCommState(file, &state) != 0 && ::SetCommTimeouts(file, &timeouts) != 0;
    stop_restoring_on_control(file);
    return back;
}

// A port's carrier dropping ends its stream in receive().
bool System::hung_up(HANDLE /*file*/) noexcept {
    return false;
}

bool System::drain(HANDLE file) noexcept {
    return ::FlushFileBuffers(file) != 0;
}

NativeLine System::line_of(HANDLE file) noexcept {
    return {file, {}, false};
}

std::ptrdiff_t System::receive(NativeLine& line, std::span<std::uint8_t> buffer) noexcept {
    // The port's timeouts end a read after LINE_QUIET_MS of nothing, whatever the rule asks.
    return read_line(line.end, buffer, [&line](std::span<std::uint8_t> into, int /*quiet_ms*/) {
        DWORD got = 0;
        if (::ReadFile(line.port, into.data(), static_cast<DWORD>(into.size()), &got, nullptr) ==
            0) {
            return LineWaited{LineWait::failed, 0};
        }
        const LineState state = line_state(line);
        if (state == LineState::failed) {
            return LineWaited{LineWait::failed, 0};
        }
        if (got == 0) {
            return LineWaited{state == LineState::hung_up ? LineWait::hung_up : LineWait::quiet, 0};
        }
        return LineWaited{LineWait::bytes, std::size_t{got}};
    });
}

} // namespace tromvel
