// SPDX-License-Identifier: MIT
#include "signals.hpp"

#include <array>
#include <csignal>
#include <cstddef>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace tromvel {
namespace {

constexpr std::array<int, 3> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

struct Watched {
    int fd;
    termios saved;
};

// The project's one piece of global mutable state: a handler is given nothing but the signal's
// number, so the terminals it puts back must be where it finds them. The main code changes it
// only with the signals blocked, so the handler never sees it half written.
struct Restoring {
    std::array<Watched, 2> terminals;
    std::size_t count;
    std::array<struct sigaction, ENDING_SIGNALS.size()> previous;
};
Restoring restoring{};

// Async-signal-safe calls only. The process is ending, so neither errno nor the settings of
// the signals need keeping.
extern "C" void put_back_and_end(int signal) {
    // The last changed first: should one terminal have been changed twice, its first settings
    // are the ones left.
    for (std::size_t i = restoring.count; i-- > 0;) {
        const Watched& terminal = restoring.terminals[i];
        (void)::tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
        // The transfer is abandoned: a line held by XOFF would otherwise keep the ending
        // process in close for the driver's closing wait.
        (void)::tcflush(terminal.fd, TCOFLUSH);
    }
    struct sigaction ending {};
    ending.sa_handler = SIG_DFL;
    sigemptyset(&ending.sa_mask);
    (void)::sigaction(signal, &ending, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(signal);
}

sigset_t ending_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ENDING_SIGNALS) {
        sigaddset(&set, signal);
    }
    return set;
}

// Runs `change` with the ending signals held back.
template <typename Change>
void blocked(Change change) noexcept {
    const sigset_t set = ending_set();
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, &set, &before);
    change();
    (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

bool restore_on_signal(int fd, const termios& saved) noexcept {
    bool room = false;
    blocked([&] {
        if (restoring.count == restoring.terminals.size()) {
            return;
        }
        room = true;
        restoring.terminals[restoring.count++] = {fd, saved};
        if (restoring.count > 1) {
            return;
        }
        struct sigaction handler {};
        handler.sa_handler = put_back_and_end;
        handler.sa_mask = ending_set();
        for (std::size_t i = 0; i < ENDING_SIGNALS.size(); ++i) {
            (void)::sigaction(ENDING_SIGNALS[i], nullptr, &restoring.previous[i]);
            // A signal that the caller ignores (nohup) goes on being ignored.
            if (restoring.previous[i].sa_handler != SIG_IGN) {
                (void)::sigaction(ENDING_SIGNALS[i], &handler, nullptr);
            }
        }
    });
    return room;
}

void stop_restoring_on_signal(int fd) noexcept {
    blocked([fd] {
        for (std::size_t i = 0; i < restoring.count; ++i) {
            if (restoring.terminals[i].fd == fd) {
                for (std::size_t later = i + 1; later < restoring.count; ++later) {
                    restoring.terminals[later - 1] = restoring.terminals[later];
                }
                --restoring.count;
                if (restoring.count == 0) {
                    for (std::size_t s = 0; s < ENDING_SIGNALS.size(); ++s) {
                        (void)::sigaction(ENDING_SIGNALS[s], &restoring.previous[s], nullptr);
                    }
                }
                return;
            }
        }
    });
}

} // namespace tromvel
