// SPDX-License-Identifier: MIT
// Runs the built receiver, on streams that the built sender wrote and on damaged ones, and
// checks its status, what it printed and what it left.
#include "command_test.hpp"
#include "reference.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tromvel::test;

class Untromvel : public CommandTest {
protected:
    Result untromvel(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return finish(start(UNTROMVEL_BINARY, args, before));
    }
    Result tromvel(const std::vector<std::string>& args) {
        return finish(start(TROMVEL_BINARY, args));
    }
};

const std::string trailer(2048, '\0');

// Through both commands, each to its default name: the file comes back byte for byte.
TEST_F(Untromvel, GivesBackWhatTromvelSent) {
    struct Case {
        const char* what;
        std::string input;
    };
    const Case cases[] = {
        {"empty", ""},
        {"zeros at the end", data(5000) + std::string(3000, '\0')},
        {"only zeros", std::string(100, '\0')},
        {"escapes at the end", data(100) + "\x11\x13\x1b"},
        {"only escapes", std::string(70000, '\x1b')},
        {"larger than the stream buffers", data(std::size_t{1} << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put(work() / "f", c.input);
        ASSERT_EQ(tromvel({"f"}).status, 0);
        fs::remove(work() / "f");
        const Result run = untromvel({"f.zqs"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), (std::set<std::string>{"f", "f.zqs"}));
        EXPECT_TRUE(contents(work() / "f") == c.input);
    }
}

// Each damage at its offset, past the first block read, with the output removed.
TEST_F(Untromvel, DamageIsReportedWhereItIsAndLeavesNoOutput) {
    const std::string body = escaped(data(200000));
    const std::string at = std::to_string(body.size());
    const std::string head = "failed to decode 's.zqs': ";
    // The first block of the stream decoded is 64 KiB less the trailer held back.
    const std::size_t block_end = 65536 - 2048;
    struct Case {
        const char* what;
        std::string stream;
        std::string message;
    };
    const Case cases[] = {
        {"escape of a byte no escape takes", body + "\x1b\x02" + trailer,
         "0x1B at byte " + at + " is followed by 0x02"},
        {"escape of a flow byte", body + "\x1b\x11" + trailer,
         "0x1B at byte " + at + " is followed by 0x11"},
        {"escape split between blocks",
         std::string(block_end - 1, 'a') + "\x1b\xff" + body + trailer,
         "0x1B at byte " + std::to_string(block_end - 1) + " is followed by 0xFF"},
        {"XON", body + "\x11" + trailer, "byte " + at + " is 0x11, which no stream holds"},
        {"XOFF", body + "\x13" + trailer, "byte " + at + " is 0x13, which no stream holds"},
        {"XOFF at the start", "\x13" + trailer, "byte 0 is 0x13, which no stream holds"},
        {"escape cut by the trailer", body + "\x1b" + trailer,
         "it ends inside an escape at byte " + at},
        {"no trailer", body, "it does not end with 2048 zero bytes"},
        {"empty", "", "it does not end with 2048 zero bytes"},
        {"one zero short", std::string(2047, '\0'), "it does not end with 2048 zero bytes"},
        {"a byte in the trailer", body + trailer.substr(1) + "\x01",
         "it does not end with 2048 zero bytes"},
        {"XON in the trailer", body + "\x11" + trailer.substr(1),
         "it does not end with 2048 zero bytes"},
        {"cut escape and a short trailer", body + "\x1b" + trailer.substr(1),
         "it does not end with 2048 zero bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put(work() / "s.zqs", c.stream);
        put(work() / "s", "an old file, replaced");
        const Result run = untromvel({"s.zqs"});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, head + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), std::set<std::string>{"s.zqs"});
    }
}

// The link stays, and the file it leads to keeps no part of the damaged stream's file.
TEST_F(Untromvel, OutputThroughALinkIsEmptied) {
    put(work() / "s.zqs", escaped(data(300000)) + "\x13" + trailer);
    put(work() / "target", "an old file, replaced");
    fs::create_symlink("target", work() / "link");
    const Result run = untromvel({"s.zqs", "link"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(files(), (std::set<std::string>{"link", "s.zqs", "target"}));
    EXPECT_EQ(fs::file_size(work() / "target"), 0U);
}

TEST_F(Untromvel, DefaultNameDropsTheFinalSuffix) {
    struct Case {
        std::string input;
        std::string output; // empty: there is none
    };
    const Case cases[] = {
        {"a.zqs", "a"}, {"dir/a.zqs", "dir/a"}, {"a.zqs.zqs", "a.zqs"}, {"-.zqs", "-"},   {"a", ""},
        {"a.ZQS", ""},  {"a.zqs.bin", ""},      {".zqs", ""},           {"dir/.zqs", ""}, {"-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        reset();
        const std::string input = data(100);
        put(work() / c.input, stream_of(input));
        std::set<std::string> after = files();
        const Result run = untromvel({c.input});
        EXPECT_EQ(run.out, "");
        if (c.output.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                      "failed to name the output of '" + c.input + "': it does not end in .zqs\n");
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            after.insert(c.output);
            EXPECT_EQ(contents(work() / c.output), input);
        }
        EXPECT_EQ(files(), after);
    }
}

TEST_F(Untromvel, RefusesWhatItCannotOpen) {
    put(work() / "s.zqs", stream_of(data(100)));
    fs::create_hard_link(work() / "s.zqs", work() / "hard");
    fs::create_symlink("s.zqs", work() / "sym");
    fs::create_symlink("s.zqs", work() / "s");
    fs::create_directory(work() / "dir.zqs");
    const std::string usage = "usage: untromvel <input> [<output>]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, usage},
        {{"s.zqs", "a", "b"}, 2, usage},
        {{"missing.zqs"}, 1, "failed to open 'missing.zqs' for reading\n"},
        {{"dir.zqs", "out"}, 1, "failed to open 'dir.zqs' for reading\n"},
        {{"s.zqs", "missing/out"}, 1, "failed to open 'missing/out' for writing\n"},
        {{"s.zqs", "dir.zqs"}, 1, "failed to open 'dir.zqs' for writing\n"},
        {{"s.zqs", "s.zqs"}, 1, "failed to open 's.zqs' for writing: it is the input file\n"},
        {{"s.zqs", "hard"}, 1, "failed to open 'hard' for writing: it is the input file\n"},
        {{"sym", "s.zqs"}, 1, "failed to open 's.zqs' for writing: it is the input file\n"},
        {{"s.zqs"}, 1, "failed to open 's' for writing: it is the input file\n"},
    };
    const std::set<std::string> before = files();
    const std::string stream = contents(work() / "s.zqs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result run = untromvel(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), before);
        EXPECT_TRUE(contents(work() / "s.zqs") == stream);
    }
}

TEST_F(Untromvel, FailedReadsAndWritesAreReported) {
    put(work() / "big.zqs", stream_of(data(std::size_t{1} << 20)));
    put(work() / "small.zqs", stream_of(data(10)));
    const auto small_files = [] {
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        void (*before)();
        std::string message;
    };
    const Case cases[] = {
        // The first page of the address space is never mapped, so the first read fails.
        {"read", {"/proc/self/mem", "out"}, nullptr, "failed to read '/proc/self/mem'\n"},
        {"write to a device", {"big.zqs", "/dev/full"}, nullptr, "failed to write '/dev/full'\n"},
        {"last write to a device",
         {"small.zqs", "/dev/full"},
         nullptr,
         "failed to write '/dev/full'\n"},
        {"write to a file", {"big.zqs", "out"}, small_files, "failed to write 'out'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result run = untromvel(c.args, c.before);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(files(), (std::set<std::string>{"big.zqs", "small.zqs"}));
    }
}

TEST_F(Untromvel, NewOutputTakesTheUsualModeLessTheUmask) {
    put(work() / "s.zqs", stream_of(data(100)));
    EXPECT_EQ(untromvel({"s.zqs"}, [] { umask(027); }).status, 0);
    EXPECT_EQ(fs::status(work() / "s").permissions(), fs::perms(0640));
}

// Receiving on a serial port: a line in its default settings would turn CR into NL, take 0x03
// as an interrupt and 0x7F as an erase; it has no end of file either.
TEST_F(Untromvel, ReceivesFromATerminalUntilTheLineIsQuietAfterTheTrailer) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    ASSERT_NE(before.c_lflag & ICANON, 0U);
    // Small enough for the terminal to hold, so that sending never waits on a run that ended.
    const std::string zeros(1000, '\0');
    const std::string input = data(10000) + zeros + zeros + "\r\n\x03\x04\x1a\x1c\x7f\x15\xff";
    const std::string stream = stream_of(input);
    // Should the run never end, it is ended, and the status shows it.
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
    ASSERT_TRUE(terminal.changes_from(before));
    // The stream begins late, and comes with pauses longer than a second after zeros, fewer
    // than 2048 of them: in the data, and in the trailer.
    const std::size_t in_zeros = stream.find(zeros) + zeros.size();
    const std::size_t cuts[] = {0, in_zeros, stream.size() - 1000, stream.size()};
    usleep(1500000);
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(terminal.send(std::string_view(stream).substr(cuts[i], cuts[i + 1] - cuts[i])));
        usleep(1200000);
    }
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contents(work() / "out") == input);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// Also with one terminal as both input and output, whose settings are changed twice.
TEST_F(Untromvel, SignalWhileReceivingPutsTheTerminalBack) {
    if (const char* why = handlers_cannot_run()) {
        GTEST_SKIP() << why;
    }
    for (const bool twice : {false, true}) {
        for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(ending) + (twice ? " twice" : ""));
            const Terminal terminal;
            ASSERT_TRUE(terminal.opened());
            const termios before = terminal.settings();
            const pid_t pid =
                start(UNTROMVEL_BINARY, {terminal.path(), twice ? terminal.path() : "out"},
                      default_ending_signals);
            ASSERT_TRUE(terminal.changes_from(before));
            // Output processing goes off only as the output opens.
            for (int tries = 0; twice && tries < 1000 && (terminal.settings().c_oflag & OPOST);
                 ++tries) {
                usleep(10000);
            }
            ASSERT_TRUE(terminal.send(std::string(5000, 'a')));
            ASSERT_EQ(kill(pid, ending), 0);
            const Result run = finish(pid);
            EXPECT_EQ(run.signal, ending);
            EXPECT_TRUE(same_settings(before, terminal.settings()));
        }
    }
}

TEST_F(Untromvel, OneTerminalAsInputAndOutputIsPutBack) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    const pid_t pid =
        start(UNTROMVEL_BINARY, {terminal.path(), terminal.path()}, [] { alarm(30); });
    ASSERT_TRUE(terminal.changes_from(before));
    const std::string input = data(1000) + "\n";
    ASSERT_TRUE(terminal.send(stream_of(input)));
    EXPECT_EQ(terminal.receive(input.size()), input);
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// Started under nohup, a run goes on through a hang-up signal.
TEST_F(Untromvel, IgnoredSignalStaysIgnored) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] {
        signal(SIGHUP, SIG_IGN);
        alarm(30);
    });
    ASSERT_TRUE(terminal.changes_from(before));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    const std::string input = data(1000);
    ASSERT_TRUE(terminal.send(stream_of(input)));
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(contents(work() / "out"), input);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// A port that another program left set up for its own use: 0xFF marked, bytes stripped to 7
// bits, NL turned into CR, CR dropped, and each read waiting for 5 bytes. Every byte value
// comes through as sent, and the stream's last byte, arriving alone, still ends it.
TEST_F(Untromvel, ReceivesEveryByteFromAPortSetUpForAnotherUse) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    termios other = terminal.settings();
    other.c_iflag |= PARMRK | ISTRIP | INLCR | IGNCR;
    other.c_cc[VMIN] = 5;
    ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &other), 0);
    const termios before = terminal.settings();
    std::string input;
    for (int byte = 0; byte < 256; ++byte) {
        input += static_cast<char>(byte);
    }
    input += "\r\n\n\r";
    const std::string stream = stream_of(input);
    const std::string_view all_but_last = std::string_view(stream).substr(0, stream.size() - 1);
    // Should the run never end, it is ended, and the status shows it.
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
    ASSERT_TRUE(terminal.changes_from(before));
    const long long read_before = bytes_read(pid);
    ASSERT_TRUE(terminal.send(all_but_last));
    // The last byte goes alone, once the run has read as much of the rest as a line so set
    // passes on at least: all but the CRs, and 0x91 and 0x93, which stripped are XON and XOFF.
    const auto passed = std::count_if(all_but_last.begin(), all_but_last.end(), [](char c) {
        return c != '\r' && (c & 0x7f) != 0x11 && (c & 0x7f) != 0x13;
    });
    if (read_before >= 0) {
        wait_for_reads(pid, read_before + passed);
    }
    ASSERT_TRUE(terminal.send(std::string_view(stream).substr(stream.size() - 1)));
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contents(work() / "out") == input);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// Zeros in the data, and pauses, that do not end a stream on a line: a pause of more than a
// second after 2047 zeros, and one of less than a second after 2048 or more. A pause is
// measured from before the test sent the bytes before it until it saw the run read the bytes
// after it: the run cannot have seen it longer. A case whose pause the machine stretched past
// what its verdict holds for is tried again.
TEST_F(Untromvel, PausesThatDoNotEndAStreamFromALine) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::size_t zeros; // in a row, just before the pause
        Clock::duration pause;
        Clock::duration longest; // for the run to go on through the pause
    };
    const Case cases[] = {
        {"2047 zeros, 1.5 s", 2047, 1500ms, Clock::duration::max()},
        {"3000 zeros, 0.6 s", 3000, 600ms, 1s},
    };
    std::string stretched;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool measured = false;
        for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
            reset();
            const Terminal terminal;
            ASSERT_TRUE(terminal.opened());
            const termios before = terminal.settings();
            // The zeros follow a byte that is none, so that they are the number in a row.
            const std::string head = data(1000) + "x" + std::string(c.zeros, '\0');
            const std::string input = head + "y" + data(1000);
            const std::string stream = stream_of(input);
            const std::size_t cut = escaped(head).size();
            const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"});
            ASSERT_TRUE(terminal.changes_from(before));
            const long long read_before = bytes_read(pid);
            if (read_before < 0) {
                kill(pid, SIGKILL);
                finish(pid);
                GTEST_SKIP() << "the kernel does not tell what a process has read";
            }
            const Clock::time_point sent = Clock::now();
            ASSERT_TRUE(terminal.send(std::string_view(stream).substr(0, cut)));
            wait_for_reads(pid, read_before + static_cast<long long>(cut));
            std::this_thread::sleep_for(c.pause);
            ASSERT_TRUE(terminal.send(std::string_view(stream).substr(cut)));
            wait_for_reads(pid, read_before + static_cast<long long>(cut) + 1);
            const Clock::duration pause = Clock::now() - sent;
            const Result run = finish(pid);
            if (pause >= c.longest) {
                continue;
            }
            measured = true;
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(contents(work() / "out") == input);
            EXPECT_TRUE(same_settings(before, terminal.settings()));
        }
        if (!measured) {
            stretched += std::string(" ") + c.what;
        }
    }
    if (!stretched.empty()) {
        GTEST_SKIP() << "the machine stretched each pause too far, three times:" << stretched;
    }
}

// Refused before it reads, a run leaves the terminal it was to read as it found it.
TEST_F(Untromvel, RefusedRunPutsTheTerminalBack) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    const std::string& path = terminal.path();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{path}, "failed to name the output of '" + path + "': it does not end in .zqs\n"},
        {{path, "missing/out"}, "failed to open 'missing/out' for writing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result run = untromvel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
}

// Started as a service is, in a session of its own with no terminal: the port it reads never
// becomes its controlling terminal, so a hang-up ends the input instead of the run.
TEST_F(Untromvel, HangUpOfAServicesPortEndsTheInput) {
    Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] {
        default_ending_signals();
        (void)setsid();
    });
    ASSERT_TRUE(terminal.changes_from(before));
    const std::string stream = stream_of(data(1000));
    ASSERT_TRUE(terminal.send(std::string_view(stream).substr(0, stream.size() - 1000)));
    terminal.hang_up();
    const Result run = finish(pid);
    EXPECT_EQ(run.signal, 0);
    // Whether the run reads once the line has hung up, or while it hangs up, decides which.
    const std::string failed_read = "failed to read '" + terminal.path() + "'\n";
    const std::string no_trailer =
        "failed to decode '" + terminal.path() + "': it does not end with 2048 zero bytes\n";
    EXPECT_TRUE((run.status == 3 && run.err == failed_read) ||
                (run.status == 4 && run.err == no_trailer))
        << run.status << ": " << run.err;
    EXPECT_EQ(files(), std::set<std::string>{});
}

} // namespace
