// SPDX-License-Identifier: MIT
#include "platform/posix/terminal.hpp"

#include "codec/line_end.hpp"
#include "platform/platform.hpp"
#include "platform/posix/signals.hpp"
#include "platform/primitives.hpp"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tromvel {
namespace {

// A terminal echoes what the far end sends back down the line, into the stream.
constexpr tcflag_t ECHO_FLAGS = ECHO | ECHOE | ECHOK | ECHONL
#ifdef ECHOCTL
                                | ECHOCTL
#endif
#ifdef ECHOPRT
                                | ECHOPRT
#endif
#ifdef ECHOKE
                                | ECHOKE
#endif
    ;

// Sending, output processing would turn each line feed into a carriage return and a line feed.
constexpr tcflag_t SEND_OFF_OUTPUT = OPOST;

// Receiving: no lines to edit, no signals from the line, no translation of CR and NL, no
// stripping to 7 bits, no break or parity marks. The receiver sends nothing, so an XON or XOFF
// from the line can only be damage, to be seen rather than taken by the terminal.
constexpr tcflag_t RECEIVE_OFF_LOCAL = ICANON | ISIG | IEXTEN;
constexpr tcflag_t RECEIVE_OFF_INPUT = BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
#ifdef IUCLC
                                       | IUCLC
#endif
    ;

} // namespace

// From then until put_back, a signal that ends the process puts `saved` back first. Receiving,
// what the line brought before is dropped: the stream starts once the line is set. Sending on a
// terminal that the run receives from too, `user` holds the settings from before it was received
// from, whose XON/XOFF flow control of what is sent comes back.
bool System::make_raw(int file, const termios& saved, LineUse use, const termios* user) noexcept {
    termios raw = saved;
    raw.c_lflag &= ~ECHO_FLAGS;
    if (use == LineUse::send) {
        raw.c_oflag &= ~SEND_OFF_OUTPUT;
        if (user != nullptr) {
            raw.c_iflag = (raw.c_iflag & ~tcflag_t{IXON}) | (user->c_iflag & IXON);
        }
    } else {
        raw.c_lflag &= ~RECEIVE_OFF_LOCAL;
        raw.c_iflag &= ~RECEIVE_OFF_INPUT;
        // Each read returns as soon as a byte is there.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
    }
    if (!restore_on_signal(file, saved)) {
        return false;
    }
    // tcsetattr succeeds if it made any one change, so the result is read back.
    termios now{};
    if (::tcsetattr(file, TCSANOW, &raw) == 0 && ::tcgetattr(file, &now) == 0 &&
        (now.c_lflag & ECHO_FLAGS) == 0 &&
        (use == LineUse::send
             ? (now.c_oflag & SEND_OFF_OUTPUT) == 0 && (now.c_iflag & IXON) == (raw.c_iflag & IXON)
             : (now.c_lflag & RECEIVE_OFF_LOCAL) == 0 && (now.c_iflag & RECEIVE_OFF_INPUT) == 0) &&
        (use == LineUse::send || ::tcflush(file, TCIFLUSH) == 0)) {
        return true;
    }
    (void)put_back(file, saved);
    return false;
}

bool System::put_back(int file, const termios& saved) noexcept {
    const bool back = ::tcsetattr(file, TCSANOW, &saved) == 0;
    stop_restoring_on_signal(file);
    return back;
}

// A terminal that hung up answers every call but a read with EIO.
bool System::hung_up(int file) noexcept {
    termios settings{};
    return file >= 0 && ::tcgetattr(file, &settings) != 0 && errno == EIO;
}

bool System::read_line_settings(int file, const NativeIdentity& identity, termios& saved) noexcept {
    return !S_ISREG(identity.status.st_mode) && ::tcgetattr(file, &saved) == 0;
}

bool System::drain(int file) noexcept {
    return ::tcdrain(file) == 0;
}

Line System::line_of(int file) noexcept {
    return Line{file, {}};
}

std::ptrdiff_t System::receive(Line& line, std::span<std::uint8_t> buffer) noexcept {
    return read_line(line.end, buffer, [fd = line.fd](std::span<std::uint8_t> into, int quiet_ms) {
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            const int events = ::poll(&ready, 1, quiet_ms);
            if (events == 0) {
                return LineWaited{LineWait::quiet, 0};
            }
            if (events < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return LineWaited{LineWait::failed, 0};
            }
            const ssize_t got = ::read(fd, into.data(), into.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return LineWaited{got == 0 ? LineWait::hung_up : LineWait::failed, 0};
            }
            return LineWaited{LineWait::bytes, static_cast<std::size_t>(got)};
        }
    });
}

} // namespace tromvel
