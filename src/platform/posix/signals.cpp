// SPDX-License-Identifier: MIT
#include "platform/posix/signals.hpp"

#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/taken_back.hpp"

#include <array>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace tromvel {
namespace {

// Those whose default action ends the process, but SIGKILL and SIGSTOP, which cannot be caught,
// and SIGXFSZ, which a run ignores; the real-time signals come on top.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGSYS, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

template <typename Each>
void for_each_ending(Each each) noexcept {
    for (const int signal : ENDING_SIGNALS) {
        each(signal);
    }
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        each(signal);
    }
#endif
}

sigset_t ending_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for_each_ending([&set](int signal) { sigaddset(&set, signal); });
    return set;
}

// The project's one piece of global mutable state: a handler is given nothing but the signal's
// number, so what it puts back and takes back must be where it finds it. The main code changes
// it only with the signals held, so the handler never sees it half written.
struct Watching {
    ChangedLines<int, termios, SignalsHeld> terminals;
    UnfinishedOutput<int, NAME_MAX + 1, SignalsHeld> output;
};
Watching watching{{}, UnfinishedOutput<int, NAME_MAX + 1, SignalsHeld>(-1)};

// Async-signal-safe calls only. The process is ending, so neither errno nor the settings of
// the signals need keeping.
extern "C" void end_cleanly(int signal) {
    watching.terminals.put_back_each([](int fd, const termios& saved) {
        (void)::tcsetattr(fd, TCSANOW, &saved);
        // The transfer is abandoned: a line held by XOFF would otherwise keep the ending
        // process in close for the driver's closing wait.
        (void)::tcflush(fd, TCOFLUSH);
    });
    watching.output.take_back(
        [](int fd, std::uint64_t length) { (void)System::cut(fd, length); },
        [](int folder, const char* name) { (void)::unlinkat(folder, name, 0); });
    // A fault raised again at once ends the process before the faulting code runs again.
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

} // namespace

SignalsHeld::SignalsHeld() noexcept : before_{} {
    const sigset_t set = ending_set();
    (void)::sigprocmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() {
    (void)::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void prepare_process() noexcept {
    struct sigaction handler {};
    handler.sa_handler = end_cleanly;
    handler.sa_mask = ending_set();
    // Held, SIGTTOU lets a run in the background put its terminal's settings back: else the
    // handler's calls would stop it, for good, as nothing would end it but SIGKILL.
    sigaddset(&handler.sa_mask, SIGTTOU);
    for_each_ending([&handler](int signal) {
        struct sigaction now {};
        // A signal that the caller ignores (nohup) goes on being ignored.
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            (void)::sigaction(signal, &handler, nullptr);
        }
    });
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool restore_on_signal(int fd, const termios& saved) noexcept {
    return watching.terminals.add(fd, saved);
}

void stop_restoring_on_signal(int fd) noexcept {
    watching.terminals.remove(fd);
}

UnfinishedOutput<int, NAME_MAX + 1, SignalsHeld>& taken_back_on_signal() noexcept {
    return watching.output;
}

} // namespace tromvel
