// SPDX-License-Identifier: MIT
// The built commands with a pseudo-terminal as their output or input: what they leave of its
// settings and input, and when it changes them.
#include "command_test.hpp"
#include "reference.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tromvel::test;

class TerminalOutput : public CommandTest {
protected:
    pid_t start(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return CommandTest::start(TROMVEL_BINARY, args, before);
    }
    // The command runs under an emulator, itself a program of this machine.
    static bool emulated() { return std::vector<const char*>{TROMVEL_LAUNCHER nullptr}.size() > 1; }
    // `command` started with terminal_calls loaded into it, and `variable` set to `value` for it.
    pid_t start_with_calls(const char* command, const std::vector<std::string>& args,
                           const char* variable, const char* value, void (*before)() = nullptr) {
        EXPECT_EQ(setenv("LD_PRELOAD", TROMVEL_TERMINAL_CALLS, 1), 0);
        EXPECT_EQ(setenv(variable, value, 1), 0);
        const pid_t pid = CommandTest::start(command, args, before);
        unsetenv("LD_PRELOAD");
        unsetenv(variable);
        return pid;
    }
};

// Reads what is waiting on `fd` within `wait_ms`: one read, as a terminal gives a line at a time.
std::string line_waiting(int fd, int wait_ms) {
    pollfd ready{fd, POLLIN, 0};
    std::array<char, 256> line;
    if (poll(&ready, 1, wait_ms) != 1) {
        return "";
    }
    const ssize_t got = read(fd, line.data(), line.size());
    return got > 0 ? std::string(line.data(), static_cast<std::size_t>(got)) : "";
}

// Waits until the run has made the terminal transparent, or has ended.
bool made_transparent(pid_t pid, int fd) {
    for (int tries = 0; tries < 10000; ++tries) {
        termios now{};
        if (tcgetattr(fd, &now) == 0 && (now.c_oflag & OPOST) == 0) {
            return true;
        }
        if (has_ended(pid)) {
            return false;
        }
        usleep(1000);
    }
    return false;
}

TEST_F(TerminalOutput, ARunKilledWhileHeldChangesOnlyOutputProcessingAndEcho) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    termios before{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
    // The settings of a new terminal, in which every flag changed by mistake would show.
    ASSERT_NE(before.c_oflag & ONLCR, 0U);
    ASSERT_NE(before.c_iflag & IXON, 0U);
    // XOFF, then a line that can be read only once the terminal has acted on the XOFF.
    ASSERT_TRUE(terminal.send("\x13x\n"));
    ASSERT_EQ(line_waiting(terminal.slave(), 10000), "x\n");

    put(work() / "in", data(10000));
    const pid_t pid = start({"in", terminal.path()});
    const bool transparent = made_transparent(pid, terminal.slave());
    kill(pid, SIGKILL);
    const Result run = finish(pid);
    ASSERT_TRUE(transparent) << "the run ended first, with status " << run.status;
    termios after{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
    EXPECT_EQ(after.c_oflag & OPOST, 0U);
    before.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    after.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Echo may be left off, and only echo: the local flags only lose some, and a sender has no
    // business with line editing and signals, the others a new terminal has on. That echo goes
    // off is WhatTheFarEndSendsNeverComesBack's.
    constexpr tcflag_t KEPT = ICANON | ISIG | IEXTEN;
    EXPECT_EQ(after.c_lflag & ~before.c_lflag, 0U);
    EXPECT_EQ(after.c_lflag & KEPT, before.c_lflag & KEPT);
    before.c_lflag = after.c_lflag;
    EXPECT_TRUE(same_settings(before, after))
        << std::hex << "iflag " << before.c_iflag << " -> " << after.c_iflag << ", oflag "
        << before.c_oflag << " -> " << after.c_oflag << ", cflag " << before.c_cflag << " -> "
        << after.c_cflag << ", lflag " << before.c_lflag << " -> " << after.c_lflag;
}

// A board that talks: a terminal that echoed would send back what it says, into the stream that
// tromvel sends it, or the stream itself while untromvel receives it, and into untromvel's output
// where the terminal is that too. Sending, the terminal stays in line mode, where it may be set
// to echo newlines alone.
TEST_F(TerminalOutput, WhatTheFarEndSendsNeverComesBack) {
    struct Case {
        const char* what;
        bool receive;
        bool to_itself;
        tcflag_t echo;
    };
    const Case cases[] = {
        {"tromvel sending, newlines echoed", false, false, ECHONL},
        {"untromvel receiving", true, false, 0},
        {"untromvel receiving and sending", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        termios before = terminal.settings();
        ASSERT_NE(before.c_lflag & ECHO, 0U);
        before.c_lflag |= c.echo;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        const std::string talk = "BOOT OK\r\nREADY\n";
        // Sending, more than the terminal holds: the run is still sending when the board talks.
        const std::string input = c.receive ? data(10000) + talk : data(1 << 18);
        const std::string stream = tromvel::test::stream_of(input);
        std::string heard;
        pid_t pid = -1;
        if (c.receive) {
            ASSERT_TRUE(terminal.watch_input_flush());
            pid = CommandTest::start(UNTROMVEL_BINARY,
                                     {terminal.path(), c.to_itself ? terminal.path() : "out"},
                                     [] { alarm(30); });
            ASSERT_TRUE(terminal.input_dropped(pid));
            heard = terminal.exchange(stream, pid);
        } else {
            put(work() / "in", input);
            pid = start({"in", terminal.path()});
            heard = terminal.receive(4096);
            heard += terminal.exchange(talk, pid);
        }
        const std::string sent = !c.receive ? stream : c.to_itself ? input : "";
        if (heard.size() < sent.size()) {
            heard += terminal.receive(sent.size() - heard.size());
        }
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        if (c.receive && !c.to_itself) {
            EXPECT_TRUE(contents(work() / "out") == input);
        }
        heard += terminal.rest();
        EXPECT_TRUE(heard == sent) << heard.size() << " bytes heard, " << sent.size() << " sent";
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
}

// A line the far end sent before the run, and nobody has read yet, is there for the next reader.
TEST_F(TerminalOutput, InputWaitingOnTheTerminalOutlastsTheRun) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.send("hello\n"));
    // Its echo shows that the terminal holds the line.
    ASSERT_EQ(terminal.receive(7), "hello\r\n");
    const std::string input = data(1000);
    put(work() / "in", input);
    const pid_t pid = start({"in", terminal.path()});
    const std::string expected = tromvel::test::stream_of(input);
    EXPECT_TRUE(terminal.receive(expected.size()) == expected);
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(line_waiting(terminal.slave(), 100), "hello\n");
}

// Where the run's hook, which can be told nothing, finds the terminal: a descriptor the test
// leaves free otherwise.
constexpr int SESSION_TERMINAL = 100;

// The run in a session of its own, whose controlling terminal is the one it uses, in a process
// group that is orphaned (its one parent is in another session) and in the background: the
// kernel refuses it every change of the terminal's settings (with EIO, as SIGTTOU could stop
// nobody). Ended by SIGALRM should it wait on the terminal instead.
void in_the_background() {
    // A group of one that takes the foreground and lives just long enough for that.
    const pid_t foreground =
        setsid() < 0 || ioctl(SESSION_TERMINAL, TIOCSCTTY, 0) != 0 ? -1 : fork();
    if (foreground == 0) {
        pause();
        _exit(0);
    }
    if (foreground < 0 || setpgid(foreground, foreground) != 0 ||
        tcsetpgrp(SESSION_TERMINAL, foreground) != 0) {
        _exit(125);
    }
    kill(foreground, SIGKILL);
    waitpid(foreground, nullptr, 0);
    // Ignored or blocked, SIGTTOU would let the change through.
    (void)signal(SIGTTOU, SIG_DFL);
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    alarm(30);
}

// The same, with SIGTTOU and SIGTTIN ignored: the settings change, but every read of the
// terminal fails (with EIO).
void in_the_background_ignoring_job_control() {
    in_the_background();
    (void)signal(SIGTTOU, SIG_IGN);
    (void)signal(SIGTTIN, SIG_IGN);
}

// A terminal whose settings cannot change is refused at once by either command, and one that
// cannot be read is a failed read; either way its settings are as they were.
TEST_F(TerminalOutput, TerminalWhoseSettingsCannotChangeIsRefused) {
    struct Case {
        const char* what;
        const char* command;
        bool receive;
        void (*before)();
        int status;
        std::string message; // the terminal's path comes after it
    };
    const Case cases[] = {
        {"sending", TROMVEL_BINARY, false, in_the_background, 1, "failed to open '"},
        {"receiving", UNTROMVEL_BINARY, true, in_the_background, 1, "failed to open '"},
        {"receiving, reads failing", UNTROMVEL_BINARY, true, in_the_background_ignoring_job_control,
         3, "failed to read '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        termios before{};
        ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
        ASSERT_EQ(fcntl(SESSION_TERMINAL, F_GETFD), -1) << "descriptor in use";
        ASSERT_EQ(dup3(terminal.slave(), SESSION_TERMINAL, O_CLOEXEC), SESSION_TERMINAL);
        put(work() / "in", data(1000));
        const bool reads = c.status == 3;
        ASSERT_TRUE(!reads || terminal.watch_input_flush());
        const pid_t pid =
            CommandTest::start(c.command,
                               c.receive ? std::vector<std::string>{terminal.path(), "out"}
                                         : std::vector<std::string>{"in", terminal.path()},
                               c.before);
        close(SESSION_TERMINAL);
        // Once the terminal is set, a byte for the run to read.
        if (reads && terminal.input_dropped(pid)) {
            EXPECT_TRUE(terminal.send("x"));
        }
        const Result run = finish(pid);
        if (run.status == 125) {
            GTEST_SKIP() << "the terminal cannot be made a new session's controlling one here";
        }
        EXPECT_EQ(run.status, c.status);
        const char* const how = reads ? "'\n" : c.receive ? "' for reading\n" : "' for writing\n";
        EXPECT_EQ(run.err, c.message + terminal.path() + how);
        EXPECT_EQ(terminal.receive(1, 100), "");
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
        EXPECT_TRUE(same_settings(before, after));
    }
}

// A terminal that keeps echoing whatever it is told, as a driver may that ignores the flag, is
// refused at once by either command, and left as it was, output processing and all. A library
// loaded into the run makes the pseudo-terminal one.
TEST_F(TerminalOutput, TerminalThatKeepsEchoingIsRefused) {
    if (emulated()) {
        GTEST_SKIP() << "a library for this processor cannot be loaded into an emulated command";
    }
    struct Case {
        const char* command;
        bool receive;
    };
    const Case cases[] = {{TROMVEL_BINARY, false}, {UNTROMVEL_BINARY, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        reset();
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        const termios before = terminal.settings();
        ASSERT_NE(before.c_lflag & ECHO, 0U);
        put(work() / "in", data(1000));
        const pid_t pid =
            start_with_calls(c.command,
                             c.receive ? std::vector<std::string>{terminal.path(), "out"}
                                       : std::vector<std::string>{"in", terminal.path()},
                             "TROMVEL_KEEP_ECHO", "1", [] { alarm(30); });
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "failed to open '" + terminal.path() +
                               (c.receive ? "' for reading\n" : "' for writing\n"));
        EXPECT_EQ(terminal.receive(1, 100), "");
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
}

// `kill %1` on a run in the background that its terminal stopped (SIGTTOU, as it changed the
// settings): the shell sends the signal, then SIGCONT, and the run must end by the signal, its
// handler putting the settings back without being stopped again. A session of its own, whose
// controlling terminal is the run's, with TOSTOP set; its leader stands for the shell, the parent
// of the run in a group of its own, and tells in its exit status how the run ended: 0 by SIGTERM,
// 3 stopped again, 4 otherwise, 5 never stopped.
TEST_F(TerminalOutput, ARunStoppedInTheBackgroundEndsByTheSignalItIsSent) {
    if (const char* why = handlers_cannot_run()) {
        GTEST_SKIP() << why;
    }
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_EQ(fcntl(SESSION_TERMINAL, F_GETFD), -1) << "descriptor in use";
    ASSERT_EQ(dup3(terminal.slave(), SESSION_TERMINAL, O_CLOEXEC), SESSION_TERMINAL);
    put(work() / "in", data(1000));
    struct Case {
        const char* binary;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {TROMVEL_BINARY, {"in", terminal.path()}},
        {UNTROMVEL_BINARY, {terminal.path(), "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binary);
        termios before = terminal.settings();
        before.c_lflag |= TOSTOP;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        const pid_t pid = CommandTest::start(c.binary, c.args, [] {
            if (setsid() < 0 || ioctl(SESSION_TERMINAL, TIOCSCTTY, 0) != 0) {
                _exit(125);
            }
            const pid_t run = fork();
            if (run == 0) {
                default_ending_signals();
                (void)setpgid(0, 0);
                return;
            }
            if (run < 0 || (setpgid(run, run) != 0 && errno != EACCES)) {
                _exit(125);
            }
            int status = 0;
            if (waitpid(run, &status, WUNTRACED) != run || !WIFSTOPPED(status)) {
                _exit(5);
            }
            kill(-run, SIGTERM);
            kill(-run, SIGCONT);
            if (waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status)) {
                kill(-run, SIGKILL);
                waitpid(run, &status, 0);
                _exit(3);
            }
            _exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 4);
        });
        const Result run = finish(pid);
        if (run.status == 125) {
            GTEST_SKIP() << "the terminal cannot be made a new session's controlling one here";
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
    close(SESSION_TERMINAL);
}

// Everything written, then drained, then the settings put back, then closed: by both commands.
// A pseudo-terminal drains at once, so only the order of the calls can show it: a library loaded
// into the run notes them, and how many bytes the run had written by each.
TEST_F(TerminalOutput, TheStreamIsSentWholeBeforeTheSettingsGoBack) {
    if (emulated()) {
        GTEST_SKIP() << "a library for this processor cannot be loaded into an emulated command";
    }
    // Larger than the stream's buffer: written in several parts.
    const std::string input = data(1 << 18);
    const std::string stream = tromvel::test::stream_of(input);
    struct Case {
        const char* command;
        const std::string& file;
        const std::string& sent;
    };
    const Case cases[] = {{TROMVEL_BINARY, input, stream}, {UNTROMVEL_BINARY, stream, input}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        reset();
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        const termios before = terminal.settings();
        put(work() / "in", c.file);
        const std::string log = (work() / "calls").string();
        const pid_t pid =
            start_with_calls(c.command, {"in", terminal.path()}, "TROMVEL_CALL_LOG", log.c_str());
        EXPECT_TRUE(terminal.receive(c.sent.size()) == c.sent);
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::string all = std::to_string(c.sent.size());
        EXPECT_EQ(contents(log), "tcsetattr -opost 0\ntcdrain " + all + "\ntcsetattr opost " + all +
                                     "\nfclose " + all + "\n");
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
}

} // namespace
