// SPDX-License-Identifier: MIT
// Runs the built receiver, on streams that the built sender wrote and on damaged ones, and
// checks its status, what it printed and what it left.
#include "command_test.hpp"
#include "commands/untromvel.hpp"
#include "reference.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace tromvel::test;

// How the run makes its new file: unnamed, as most file systems of Linux let it; or under a
// hidden name, as where one does not, which a library loaded into the run stands for.
enum class NewFile { unnamed, hidden };

class Untromvel : public CommandTest {
protected:
    Result untromvel(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return finish(start(UNTROMVEL_BINARY, args, before));
    }
    Result tromvel(const std::vector<std::string>& args) {
        return finish(start(TROMVEL_BINARY, args));
    }
    // `also`, if any, is a library to load into the run as well.
    pid_t start_making(NewFile made, const std::vector<std::string>& args, void (*before)(),
                       const char* also = nullptr) {
        std::string preload = made == NewFile::hidden ? TROMVEL_NO_UNNAMED_FILES : "";
        if (also != nullptr) {
            preload += (preload.empty() ? "" : ":") + std::string(also);
        }
        if (!preload.empty()) {
            EXPECT_EQ(setenv("LD_PRELOAD", preload.c_str(), 1), 0);
        }
        const pid_t pid = start(UNTROMVEL_BINARY, args, before);
        unsetenv("LD_PRELOAD");
        return pid;
    }
    // What a library for this processor cannot be loaded into: a command under an emulator.
    static bool emulated() { return std::vector<const char*>{TROMVEL_LAUNCHER nullptr}.size() > 1; }
    static std::vector<NewFile> ways_to_make() {
        if (emulated()) {
            return {NewFile::unnamed};
        }
        return {NewFile::unnamed, NewFile::hidden};
    }
    // untromvel from the FIFO s.zqs into out, ended by `ending` once it has decoded more than
    // its output's buffer holds.
    Result end_by(int ending, NewFile made, void (*before)()) {
        const pid_t pid = start_making(made, {"s.zqs", "out"}, before);
        // No trailer: the run waits for more.
        const int in = feed(pid, escaped(data(300000)), "s.zqs");
        kill(pid, in >= 0 ? ending : SIGKILL);
        if (in >= 0) {
            close(in);
        }
        const Result run = finish(pid);
        EXPECT_GE(in, 0) << "the run ended first, with status " << run.status << ": " << run.err;
        return run;
    }
    // Whether `folder`'s file system makes unnamed files, as the run would.
    static bool makes_unnamed_files(const fs::path& folder) {
#ifdef O_TMPFILE
        const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return true;
        }
#endif
        (void)folder;
        return false;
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

// Each damage at its offset, past the first block read, with no output made.
TEST_F(Untromvel, DamageIsReportedWhereItIsAndMakesNoOutput) {
    const std::string body = escaped(data(200000));
    const std::string at = std::to_string(body.size());
    const std::string head = "failed to decode 's.zqs': ";
    // The first block of the stream decoded is a block read less the trailer held back.
    const std::size_t block_end = tromvel::DECODE_BLOCK - tromvel::TRAILER_SIZE;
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
         "byte " + at + " is 0x11, which no stream holds"},
        {"XOFF among the last bytes", body + trailer + "\x13",
         "byte " + std::to_string(body.size() + 2048) + " is 0x13, which no stream holds"},
        {"cut escape and a short trailer", body + "\x1b" + trailer.substr(1),
         "it does not end with 2048 zero bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put(work() / "s.zqs", c.stream);
        const Result run = untromvel({"s.zqs"});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, head + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), std::set<std::string>{"s.zqs"});
    }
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
        // No name in the folder: refused before anything is decoded.
        {{"s.zqs", "dir.zqs/"}, 1, "failed to open 'dir.zqs/' for writing\n"},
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
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
    ASSERT_TRUE(terminal.input_dropped(pid));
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
        for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV}) {
            SCOPED_TRACE(std::to_string(ending) + (twice ? " twice" : ""));
            const Terminal terminal;
            ASSERT_TRUE(terminal.opened());
            const termios before = terminal.settings();
            const pid_t pid =
                start(UNTROMVEL_BINARY, {terminal.path(), twice ? terminal.path() : "out"},
                      default_ending_signals);
            ASSERT_TRUE(terminal.changes_from(before));
            // Output processing goes off only as the output opens.
            if (twice) {
                ASSERT_TRUE(terminal.output_processing_goes_off(pid));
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
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid =
        start(UNTROMVEL_BINARY, {terminal.path(), terminal.path()}, [] { alarm(30); });
    ASSERT_TRUE(terminal.input_dropped(pid));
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
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] {
        signal(SIGHUP, SIG_IGN);
        alarm(30);
    });
    ASSERT_TRUE(terminal.input_dropped(pid));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    const std::string input = data(1000);
    ASSERT_TRUE(terminal.send(stream_of(input)));
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(contents(work() / "out"), input);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// Whatever ends a run short, the old output keeps its bytes and its inode, and nothing new is
// left in its folder.
TEST_F(Untromvel, ARunCutShortLeavesTheOldOutputAsItWas) {
    const std::string stream = stream_of(data(std::size_t{1} << 20));
    std::string flow = stream;
    flow[300000] = '\x13';
    struct Case {
        const char* what;
        std::string stream;
        const char* input;
        void (*before)();
        int status;
        std::string message;
        // The output another user's (nobody's), in a sticky folder of a third user's, which
        // root may rename over as the folder's owner could.
        bool shared = false;
    };
    const std::string damaged = "failed to decode 's.zqs': byte 300000 is 0x13, which no stream "
                                "holds\n";
    const Case cases[] = {
        {"damage", flow, "s.zqs", nullptr, 4, damaged},
        {"cut trailer", stream.substr(0, stream.size() - 1000), "s.zqs", nullptr, 4,
         "failed to decode 's.zqs': it does not end with 2048 zero bytes\n"},
        {"read", "", "/proc/self/mem", nullptr, 3, "failed to read '/proc/self/mem'\n"},
        {"write", stream, "s.zqs", small_files, 3, "failed to write 'out'\n"},
        {"file size limit", stream, "s.zqs", small_files_as_a_shell_has_them, 3,
         "failed to write 'out'\n"},
        {"damage, another user's file in a third user's sticky folder", flow, "s.zqs", nullptr, 4,
         damaged, true},
    };
    const std::string old = "the good file of the last run";
    for (const NewFile made : ways_to_make()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (made == NewFile::hidden ? ", hidden" : ""));
            if (c.shared && geteuid() != 0) {
                std::printf("other users' files need the test to run as root: %s left out\n",
                            c.what);
                continue;
            }
            reset();
            put(work() / "s.zqs", c.stream);
            put(work() / "out", old);
            if (c.shared) {
                ASSERT_EQ(chown((work() / "out").c_str(), 65534, 65534), 0);
                ASSERT_EQ(chown(work().c_str(), 65533, 65533), 0);
                fs::permissions(work(), fs::perms(01777));
            }
            const ino_t before = inode(work() / "out");
            const Result run = finish(start_making(made, {c.input, "out"}, c.before));
            // Refusing such an output at once keeps it as well.
            const bool refused =
                c.shared && run.status == 1 && run.err == "failed to open 'out' for writing\n";
            if (!refused) {
                EXPECT_EQ(run.status, c.status);
                EXPECT_EQ(run.err, c.message);
            }
            EXPECT_EQ(contents(work() / "out"), old);
            EXPECT_EQ(inode(work() / "out"), before);
            EXPECT_EQ(files(), (std::set<std::string>{"out", "s.zqs"}));
        }
    }
}

// Each signal whose default action ends the process, while a file is being decoded: the run
// ends by it, and leaves the old output as it was and nothing else.
TEST_F(Untromvel, AnEndingSignalLeavesTheOldOutputAsItWas) {
    const std::string old = "the good file of the last run";
    const int endings[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                           SIGXCPU, SIGPROF, SIGSYS,  SIGPOLL, SIGVTALRM, SIGRTMIN};
    // Not even SIGKILL, where the new file is unnamed until it takes the output's name.
    const bool unnamed_here = makes_unnamed_files(work());
    if (!unnamed_here) {
        std::printf("the test's folder takes no unnamed file: SIGKILL left out\n");
    }
    for (const NewFile made : ways_to_make()) {
        std::vector<int> all(std::begin(endings), std::end(endings));
        if (made == NewFile::unnamed && unnamed_here) {
            all.push_back(SIGKILL);
        }
        for (const int ending : all) {
            SCOPED_TRACE(std::string(strsignal(ending)) +
                         (made == NewFile::hidden ? ", hidden" : ""));
            reset();
            ASSERT_EQ(mkfifo((work() / "s.zqs").c_str(), 0600), 0);
            put(work() / "out", old);
            const ino_t before = inode(work() / "out");
            EXPECT_EQ(end_by(ending, made, default_ending_signals).signal, ending);
            EXPECT_EQ(contents(work() / "out"), old);
            EXPECT_EQ(inode(work() / "out"), before);
            EXPECT_EQ(files(), (std::set<std::string>{"out", "s.zqs"}));
        }
    }
}

// Should the new file fail to take the output's name (a folder has taken it meanwhile), the
// run fails, and leaves nothing of its own.
TEST_F(Untromvel, ANameThatCannotBeTakenIsAFailedWrite) {
    for (const NewFile made : ways_to_make()) {
        SCOPED_TRACE(made == NewFile::hidden ? "hidden" : "unnamed");
        reset();
        ASSERT_EQ(mkfifo((work() / "s.zqs").c_str(), 0600), 0);
        const pid_t pid = start_making(made, {"s.zqs", "out"}, nullptr);
        const int in = feed(pid, escaped(data(300000)), "s.zqs");
        fs::create_directories(work() / "out/in the way");
        const bool sent = in >= 0 && write(in, trailer.data(), trailer.size()) ==
                                         static_cast<ssize_t>(trailer.size());
        if (in >= 0) {
            close(in);
        }
        const Result run = finish(pid);
        ASSERT_TRUE(sent) << "the run ended first, with status " << run.status;
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "failed to write 'out'\n");
        EXPECT_EQ(files(), (std::set<std::string>{"out/", "out/in the way/", "s.zqs"}));
    }
}

// A whole stream takes the old output's place in one step. Other hard links keep the old file;
// a symbolic link stays, and the file where its links lead is replaced. The permission bits
// stay, but not set-ID ones; so does the owner, where the run may give it.
TEST_F(Untromvel, AWholeStreamReplacesTheOutput) {
    for (const NewFile made : ways_to_make()) {
        SCOPED_TRACE(made == NewFile::hidden ? "hidden" : "unnamed");
        reset();
        const std::string input = data(1000);
        put(work() / "s.zqs", stream_of(input));
        put(work() / "dir/target", "the old file");
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown((work() / "dir/target").c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod((work() / "dir/target").c_str(), 04750), 0);
        fs::create_hard_link(work() / "dir/target", work() / "hard");
        fs::create_symlink("dir/target", work() / "link");
        fs::create_symlink(work() / "link", work() / "link to link");
        const std::set<std::string> before = files();
        // The bits come from the old file, not from the umask, which would take some.
        const Result run =
            finish(start_making(made, {"s.zqs", "link to link"}, [] { umask(077); }));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(files(), before);
        EXPECT_TRUE(fs::is_symlink(work() / "link") && fs::is_symlink(work() / "link to link"));
        EXPECT_EQ(contents(work() / "dir/target"), input);
        EXPECT_EQ(contents(work() / "hard"), "the old file");
        EXPECT_EQ(fs::status(work() / "dir/target").permissions(), fs::perms(0750));
        struct stat status {};
        ASSERT_EQ(stat((work() / "dir/target").c_str(), &status), 0);
        if (root) {
            EXPECT_EQ(status.st_uid, 65534U);
            EXPECT_EQ(status.st_gid, 65534U);
        }
    }
}

// Run as nobody, who is also in the group 65533.
void as_nobody_in_another_group() {
    const gid_t also = 65533;
    if (setgroups(1, &also) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        _exit(125);
    }
}

// Where the run may not give the new file the old one's owner, it still gives it the old group,
// one of the user's own.
TEST_F(Untromvel, WhereTheOwnerCannotBeKeptTheGroupIs) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs the test to run as root";
    }
    for (const NewFile made : ways_to_make()) {
        SCOPED_TRACE(made == NewFile::hidden ? "hidden" : "unnamed");
        reset();
        const std::string input = data(1000);
        put(work() / "s.zqs", stream_of(input));
        put(work() / "out", "the old file");
        ASSERT_EQ(chown((work() / "out").c_str(), 0, 65533), 0);
        ASSERT_EQ(chmod((work() / "out").c_str(), 0664), 0);
        ASSERT_EQ(chown(work().c_str(), 65534, 65534), 0);
        const Result run = finish(start_making(made, {"s.zqs", "out"}, as_nobody_in_another_group));
        if (run.status == 125) {
            GTEST_SKIP() << "the test cannot run the command as another user";
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(contents(work() / "out"), input);
        struct stat status {};
        ASSERT_EQ(stat((work() / "out").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534U);
        EXPECT_EQ(status.st_gid, 65533U);
        EXPECT_EQ(status.st_mode & 07777, 0664U);
    }
}

// The longest name a folder takes, replaced or new: the hidden name beside it is cut to fit.
TEST_F(Untromvel, AnOutputOfTheLongestNameIsMade) {
    const std::string name(NAME_MAX, 'n');
    for (const NewFile made : ways_to_make()) {
        for (const bool old : {true, false}) {
            SCOPED_TRACE(std::string(made == NewFile::hidden ? "hidden" : "unnamed") +
                         (old ? ", replaced" : ", new"));
            reset();
            const std::string input = data(1000);
            put(work() / "s.zqs", stream_of(input));
            if (old) {
                put(work() / name, "the old file");
            }
            const Result run = finish(start_making(made, {"s.zqs", name}, nullptr));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(contents(work() / name), input);
            EXPECT_EQ(files(), (std::set<std::string>{name, "s.zqs"}));
        }
    }
}

// An output that the user may not write is refused by both commands, though its folder would
// let the user put a new file in its place.
TEST_F(Untromvel, AnOutputTheUserMayNotWriteIsKept) {
    const std::string input = data(1000);
    put(work() / "in", input);
    put(work() / "s.zqs", stream_of(input));
    const std::string old = "the user's own file, kept from writing";
    put(work() / "out", old);
    ASSERT_EQ(chmod((work() / "out").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((work() / "out").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(work().c_str(), 65534, 65534), 0);
    }
    for (const auto& [binary, from] :
         {std::pair{TROMVEL_BINARY, "in"}, {UNTROMVEL_BINARY, "s.zqs"}}) {
        SCOPED_TRACE(binary);
        const Result run = finish(start(binary, {from, "out"}, as_nobody));
        if (run.status == 125) {
            GTEST_SKIP() << "the test cannot run the command as another user";
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "failed to open 'out' for writing\n");
        EXPECT_EQ(contents(work() / "out"), old);
        EXPECT_EQ(files(), (std::set<std::string>{"in", "out", "s.zqs"}));
    }
}

// The new file's bytes are on the disk before it takes the output's name, so that a crash just
// after leaves the old file or the whole new one. No test can crash the machine: a library
// loaded into the run notes the calls in their order.
TEST_F(Untromvel, TheNewFileIsOnTheDiskBeforeItTakesTheName) {
    if (emulated()) {
        GTEST_SKIP() << "a library for this processor cannot be loaded into an emulated command";
    }
    struct Case {
        NewFile made;
        const char* calls;
    };
    const Case cases[] = {{NewFile::unnamed, "fdatasync\nlinkat\nrenameat\n"},
                          {NewFile::hidden, "fdatasync\nrenameat\n"}};
    const std::string log = (work().parent_path() / "calls").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        reset();
        fs::remove(log);
        const std::string input = data(1000);
        put(work() / "s.zqs", stream_of(input));
        put(work() / "out", "the old file");
        ASSERT_EQ(setenv("TROMVEL_CALL_LOG", log.c_str(), 1), 0);
        const Result run =
            finish(start_making(c.made, {"s.zqs", "out"}, nullptr, TROMVEL_FILE_CALLS));
        unsetenv("TROMVEL_CALL_LOG");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(contents(work() / "out"), input);
        EXPECT_EQ(contents(log), c.calls);
    }
}

// Where the output's folder takes no new file, but the output itself can be written, it is
// written in place: whole, or emptied after a failure.
TEST_F(Untromvel, WhereTheFolderTakesNoNewFileTheOutputIsWrittenInPlace) {
    const std::string input = data(300000);
    const std::string stream = stream_of(input);
    std::string flow = stream;
    flow[200000] = '\x11';
    struct Case {
        const char* what;
        bool sticky;        // else a folder its user may not write
        std::string stream; // empty: a FIFO, and the run ended by SIGTERM
        int status;
        std::string left;
    };
    const Case cases[] = {
        {"whole", false, stream, 0, input},
        {"damaged", false, flow, 4, ""},
        {"ended by a signal", false, "", -1, ""},
        // Another user's file in a sticky folder that the run's group may write: the run may
        // not rename over it. (In one that anyone may write, as /tmp, it would be refused.)
        {"whole, sticky", true, stream, 0, input},
        {"damaged, sticky", true, flow, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sticky && geteuid() != 0) {
            std::printf("another user's file needs the test to run as root: %s left out\n", c.what);
            continue;
        }
        reset();
        if (c.stream.empty()) {
            ASSERT_EQ(mkfifo((work() / "s.zqs").c_str(), 0600), 0);
        } else {
            put(work() / "s.zqs", c.stream);
        }
        put(work() / "out", "the old file");
        fs::permissions(work() / "s.zqs", fs::perms(0644));
        fs::permissions(work() / "out", fs::perms(0666));
        if (c.sticky) {
            ASSERT_EQ(chown((work() / "out").c_str(), 65534, 65534), 0);
        }
        if (c.sticky) {
            ASSERT_EQ(chown(work().c_str(), 0, 65533), 0);
        }
        fs::permissions(work(), fs::perms(c.sticky ? 01770 : 0555));
        const ino_t before = inode(work() / "out");
        const Result run = c.stream.empty() ? end_by(SIGTERM, NewFile::unnamed,
                                                     [] {
                                                         default_ending_signals();
                                                         as_nobody();
                                                     })
                                            : untromvel({"s.zqs", "out"},
                                                        c.sticky ? as_another_nobody : as_nobody);
        fs::permissions(work(), fs::perms(0755));
        if (run.status == 125) {
            GTEST_SKIP() << "the test cannot run the command as another user";
        }
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contents(work() / "out") == c.left);
        EXPECT_EQ(inode(work() / "out"), before);
        EXPECT_EQ(files(), (std::set<std::string>{"out", "s.zqs"}));
    }
}

// Runs `mount` and then `body` in a child with mounts of its own, so that what it mounts is
// seen by no one else and goes with it: `body`'s result, or NO_MOUNT where `mount` failed.
constexpr int NO_MOUNT = 0x80;
// A file the test gives a command as its standard output.
int appended = -1;
template <typename Mount, typename Body>
int with_own_mounts(Mount mount, Body body) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(unshare(CLONE_NEWNS) != 0 ||
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount()
                  ? NO_MOUNT
                  : body());
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
}

// A folder out of inodes takes no new file, yet is no folder that refuses the user one: the old
// output stays as it is, never written in place.
TEST_F(Untromvel, AFolderOutOfRoomLeavesTheOldOutputAsItWas) {
    const fs::path full = work() / "full";
    const int failed = with_own_mounts(
        // The folder's own inode and the old output's are all it has.
        [&full] {
            return mkdir(full.c_str(), 0755) == 0 &&
                   mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=2") == 0;
        },
        [this, &full] {
            const std::string old = "the good file of the last run";
            put(full / "out", old);
            std::string damaged = stream_of(data(100000));
            damaged[50000] = '\x13';
            put(work() / "s.zqs", damaged);
            put(work() / "w.zqs", stream_of(data(100000)));
            int wrong = 0;
            for (const char* input : {"s.zqs", "w.zqs"}) {
                const Result run = untromvel({input, "full/out"});
                wrong |= run.status != 1 || run.err != "failed to open 'full/out' for writing\n" ||
                         contents(full / "out") != old;
            }
            return wrong;
        });
    if (failed == NO_MOUNT) {
        GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    }
    EXPECT_EQ(failed, 0);
}

// Runs `body` as with_own_mounts does, in a root of its own: a tmpfs that holds the system's
// programs and libraries, /proc, the folders `kept` at their own paths and an empty folder
// /dev, as a chroot or a container may have it, where /dev is no mount of its own.
template <typename Body>
int with_own_root(const fs::path& root, const std::vector<fs::path>& kept, Body body) {
    return with_own_mounts(
        [&root, &kept] {
            if (mkdir(root.c_str(), 0755) != 0 ||
                mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m") != 0 ||
                mkdir((root / "dev").c_str(), 0755) != 0) {
                return false;
            }
            const auto bind = [&root](const fs::path& from) {
                const fs::path to = root / from.relative_path();
                std::error_code made;
                fs::create_directories(to, made);
                return !made &&
                       mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
            };
            for (const char* system : {"/bin", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
                                       "/proc", "/sbin", "/usr"}) {
                struct stat status {};
                if (lstat(system, &status) != 0) {
                    continue;
                }
                // Where /lib leads to /usr/lib, it does in the new root too.
                const fs::path there = root / (system + 1);
                std::error_code read;
                if (S_ISLNK(status.st_mode)
                        ? symlink(fs::read_symlink(system, read).c_str(), there.c_str()) != 0 ||
                              read
                        : !bind(system)) {
                    return false;
                }
            }
            return std::all_of(kept.begin(), kept.end(), bind) && chroot(root.c_str()) == 0 &&
                   chdir("/") == 0;
        },
        body);
}

// Outputs in a root folder, where a path's only slash is its first byte: named, and through a
// link; and new outputs where /dev is an ordinary folder of the root's file system, which are
// made as anywhere else.
TEST_F(Untromvel, OutputsInTheRootFolderAndWhereDevIsNoMount) {
    const fs::path top = work().parent_path();
    const int failed = with_own_root(
        top / "root",
        {top, fs::path(TROMVEL_BINARY).parent_path(), fs::path(UNTROMVEL_BINARY).parent_path()},
        [this] {
            const std::string input = data(1000);
            const std::string stream = stream_of(input);
            put(work() / "in", input);
            put(work() / "s.zqs", stream);
            int wrong = 0;
            const auto check = [&wrong](int bit, const Result& run, const char* path,
                                        const std::string& expected) {
                if (run.status != 0 || run.err != "" || contents(path) != expected) {
                    wrong |= bit;
                }
            };
            check(0x01, untromvel({"s.zqs", "/out"}), "/out", input);
            if (symlink("/linked", (work() / "link").c_str()) != 0) {
                wrong |= 0x02;
            }
            check(0x02, untromvel({"s.zqs", "link"}), "/linked", input);
            // An emulator given the cross libraries' folder (qemu's -L) shows the command that
            // folder's file system as /'s, not this root's.
            const std::vector<std::string_view> launcher{TROMVEL_LAUNCHER};
            if (std::find(launcher.begin(), launcher.end(), "-L") != launcher.end()) {
                return wrong;
            }
            if (mkdir("/sub", 0755) != 0) {
                wrong |= 0x04;
            }
            check(0x04, tromvel({"in", "/sub/in.zqs"}), "/sub/in.zqs", stream);
            check(0x08, untromvel({"s.zqs", "/sub/out"}), "/sub/out", input);
            return wrong;
        });
    if (failed == NO_MOUNT) {
        GTEST_SKIP() << "no root of its own can be made in a mount namespace here";
    }
    // 1, 2: an output in / by name or by a link failed; 4, 8: a new output refused.
    EXPECT_EQ(failed, 0);
}

// An access control list as Linux keeps it, in an extended attribute: its version, then each
// entry's tag, permissions and ID.
struct ListEntry {
    unsigned tag;
    unsigned permissions;
    unsigned id;
};
constexpr unsigned OWNER = 0x01, USER = 0x02, GROUP = 0x04, MASK = 0x10, OTHERS = 0x20;
constexpr unsigned NO_ID = 0xFFFFFFFFU;
std::string access_list(std::initializer_list<ListEntry> entries) {
    std::string list{'\x02', '\0', '\0', '\0'};
    for (const ListEntry& entry : entries) {
        for (const auto& [value, size] :
             {std::pair{entry.tag, 2}, std::pair{entry.permissions, 2}, std::pair{entry.id, 4}}) {
            for (int i = 0; i < size; ++i) {
                list += static_cast<char>((value >> (8 * i)) & 0xFFU);
            }
        }
    }
    return list;
}

// A file's list of `kind`, or empty where it has none.
std::string list_of(const fs::path& path, const char* kind = "system.posix_acl_access") {
    std::array<char, 4096> list{};
    const ssize_t size = getxattr(path.c_str(), kind, list.data(), list.size());
    return size > 0 ? std::string(list.data(), static_cast<std::size_t>(size)) : std::string();
}

// The new file of either command carries the old output's access control list exactly, and
// none where the old output had none, not even one that its folder hands down: the group bits
// of a file with a list are its mask, which may let the group do more than its own entry does.
TEST_F(Untromvel, TheNewFileCarriesTheOldOutputsAccessList) {
    // u::rw-, u:nobody:r--, g::---, m::r--, o::---
    const std::string own = access_list({{OWNER, 6, NO_ID},
                                         {USER, 4, 65534},
                                         {GROUP, 0, NO_ID},
                                         {MASK, 4, NO_ID},
                                         {OTHERS, 0, NO_ID}});
    // d:u::rwx, d:u:nobody:rwx, d:g::rwx, d:m::rwx, d:o::---
    const std::string handed_down = access_list({{OWNER, 7, NO_ID},
                                                 {USER, 7, 65534},
                                                 {GROUP, 7, NO_ID},
                                                 {MASK, 7, NO_ID},
                                                 {OTHERS, 0, NO_ID}});
    struct Case {
        const char* what;
        std::string list;   // the old output's
        std::string folder; // the list its folder hands down
    };
    const Case cases[] = {
        {"its own list", own, ""},
        {"its own list, in a folder that hands one down", own, handed_down},
        {"no list, in a folder that hands one down", "", handed_down},
    };
    const std::string input = data(1000);
    for (const NewFile made : ways_to_make()) {
        for (const Case& c : cases) {
            for (const bool receiving : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (receiving ? ", untromvel" : ", tromvel") +
                             (made == NewFile::hidden ? ", hidden" : ""));
                reset();
                put(work() / "in", input);
                put(work() / "s.zqs", stream_of(input));
                put(work() / "dir/out", "the old file");
                fs::permissions(work() / "dir/out", fs::perms(0640));
                const auto set = [](const fs::path& path, const char* kind,
                                    const std::string& list) {
                    return list.empty() ||
                           setxattr(path.c_str(), kind, list.data(), list.size(), 0) == 0;
                };
                if (!set(work() / "dir", "system.posix_acl_default", c.folder) ||
                    !set(work() / "dir/out", "system.posix_acl_access", c.list)) {
                    GTEST_SKIP() << "the file system here takes no access control lists";
                }
                const std::string list = list_of(work() / "dir/out");
                ASSERT_EQ(list, c.list);
                if (made == NewFile::hidden) {
                    EXPECT_EQ(setenv("LD_PRELOAD", TROMVEL_NO_UNNAMED_FILES, 1), 0);
                }
                const pid_t pid = receiving ? start(UNTROMVEL_BINARY, {"s.zqs", "dir/out"})
                                            : start(TROMVEL_BINARY, {"in", "dir/out"});
                unsetenv("LD_PRELOAD");
                const Result run = finish(pid);
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(contents(work() / "dir/out") == (receiving ? input : stream_of(input)));
                EXPECT_EQ(list_of(work() / "dir/out"), list);
                EXPECT_EQ(fs::status(work() / "dir/out").permissions(), fs::perms(0640));
            }
        }
    }
}

// Where the new file takes no list, its group may do no more than the old output's own group
// entry lets it, whatever the mask, and no named entry of a list its folder hands down may do
// more either.
TEST_F(Untromvel, WhereTheListCannotBeCopiedTheGroupGetsNoMoreThanItsOwnEntry) {
    if (emulated()) {
        GTEST_SKIP() << "no library can be loaded into a command under an emulator";
    }
    // u::rw-, u:nobody:r--, g::---, m::r--, o::---
    const std::string own = access_list({{OWNER, 6, NO_ID},
                                         {USER, 4, 65534},
                                         {GROUP, 0, NO_ID},
                                         {MASK, 4, NO_ID},
                                         {OTHERS, 0, NO_ID}});
    const std::string input = data(1000);
    put(work() / "in", input);
    put(work() / "out", "the old file");
    if (setxattr((work() / "out").c_str(), "system.posix_acl_access", own.data(), own.size(), 0) !=
        0) {
        GTEST_SKIP() << "the file system here takes no access control lists";
    }
    ASSERT_EQ(fs::status(work() / "out").permissions(), fs::perms(0640));
    EXPECT_EQ(setenv("LD_PRELOAD", TROMVEL_NO_ACCESS_LISTS, 1), 0);
    const pid_t pid = start(TROMVEL_BINARY, {"in", "out"});
    unsetenv("LD_PRELOAD");
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contents(work() / "out") == stream_of(input));
    EXPECT_EQ(fs::status(work() / "out").permissions(), fs::perms(0600));
}

// A folder marked append-only (chattr +a) takes new names but lets none go: either command
// writes the output in place there, whole or emptied, and leaves no file of its own.
TEST_F(Untromvel, AnAppendOnlyFolderHasTheOutputWrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a folder marked append-only needs the test to run as root";
    }
    const fs::path image = work() / "ext4";
    const fs::path folder = work() / "mounted/appends";
    const int failed = with_own_mounts(
        [&image] {
            const std::string made =
                "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                "' >/dev/null 2>&1 && mkdir mounted && mount -o loop ext4 " +
                "mounted 2>/dev/null && mkdir mounted/appends && " + "chattr +a mounted/appends";
            return std::system(("cd '" + image.parent_path().string() + "' && " + made).c_str()) ==
                   0;
        },
        [this, &folder] {
            const std::string input = data(300000);
            const std::string stream = stream_of(input);
            std::string damaged = stream;
            damaged[200000] = '\x13';
            put(work() / "in", input);
            put(work() / "s.zqs", stream);
            put(work() / "d.zqs", damaged);
            struct Case {
                const char* what;
                const char* binary;
                const char* input;
                bool existed;
                int status;
                std::string left;
            };
            const Case cases[] = {
                {"tromvel, whole", TROMVEL_BINARY, "in", true, 0, stream},
                {"tromvel, failed read", TROMVEL_BINARY, "/proc/self/mem", true, 3, ""},
                {"tromvel, new", TROMVEL_BINARY, "in", false, 0, stream},
                {"untromvel, whole", UNTROMVEL_BINARY, "s.zqs", true, 0, input},
                {"untromvel, damaged", UNTROMVEL_BINARY, "d.zqs", true, 4, ""},
                {"untromvel, new", UNTROMVEL_BINARY, "s.zqs", false, 0, input},
                {"tromvel, new, failed read", TROMVEL_BINARY, "/proc/self/mem", false, 3, ""},
                {"untromvel, new, damaged", UNTROMVEL_BINARY, "d.zqs", false, 4, ""},
            };
            // Nothing can leave the folder: each case has an output of its own.
            std::set<std::string> outputs;
            int wrong = 0;
            for (const Case& c : cases) {
                const fs::path output = folder / c.what;
                if (c.existed) {
                    put(output, "the old file");
                }
                const ino_t before = c.existed ? inode(output) : 0;
                const Result run = finish(start(c.binary, {c.input, output.string()}));
                // A missing output is created only whole.
                if (c.existed || run.status == 0) {
                    outputs.insert(c.what);
                }
                std::set<std::string> left;
                for (const auto& entry : fs::directory_iterator(folder)) {
                    left.insert(entry.path().filename().string());
                }
                const bool right = run.status == c.status && contents(output) == c.left &&
                                   (!c.existed || inode(output) == before) && left == outputs;
                if (!right) {
                    std::fprintf(stderr, "%s: status %d, %s", c.what, run.status, run.err.c_str());
                }
                wrong += right ? 0 : 1;
            }
            // A file marked append-only cannot be cut back: given open, as `>> log` gives it, it
            // gets what a run writes only once that is whole.
            const fs::path log = folder / "log";
            put(log, "before\n");
            if (std::system(("chattr +a '" + log.string() + "'").c_str()) != 0) {
                return wrong + 1;
            }
            for (const char* stream_name : {"d.zqs", "s.zqs"}) {
                appended = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                const Result run = finish(start(UNTROMVEL_BINARY, {stream_name, "/dev/stdout"},
                                                [] { (void)dup2(appended, STDOUT_FILENO); }));
                close(appended);
                const bool whole = std::string(stream_name) == "s.zqs";
                if (run.status != (whole ? 0 : 4) ||
                    contents(log) != (whole ? "before\n" + input : std::string("before\n"))) {
                    std::fprintf(stderr, "log, %s: status %d, %s", stream_name, run.status,
                                 run.err.c_str());
                    ++wrong;
                }
            }
            return wrong;
        });
    if (failed == NO_MOUNT) {
        GTEST_SKIP() << "no ext4 image can be mounted and marked append-only here";
    }
    EXPECT_EQ(failed, 0);
}

// In a sticky folder that anyone may write (/tmp), a link is followed, by either command, only
// where it is the user's own or the folder owner's: another user's could lead the run to write
// over any file the user may write.
TEST_F(Untromvel, ALinkInASharedFolderIsFollowedOnlyIfItsOwnerIsTrusted) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs the test to run as root";
    }
    struct Case {
        const char* what;
        uid_t folder_owner; // the link is nobody's
        bool followed;
    };
    const Case cases[] = {
        {"another user's link", 0, false},
        {"the folder owner's link", 65534, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const std::string input = data(1000);
        put(work() / "in", input);
        put(work() / "s.zqs", stream_of(input));
        const std::string secret = "a file of the user's own";
        put(work() / "target", secret);
        ASSERT_EQ(symlink("target", (work() / "out").c_str()), 0);
        ASSERT_EQ(lchown((work() / "out").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(work().c_str(), c.folder_owner, c.folder_owner), 0);
        fs::permissions(work(), fs::perms(01777));
        const Result sent = tromvel({"in", "out"});
        const std::string target_sent = contents(work() / "target");
        const Result received = untromvel({"s.zqs", "out"});
        fs::permissions(work(), fs::perms(0755));
        for (const Result& run : {sent, received}) {
            EXPECT_EQ(run.status, c.followed ? 0 : 1);
            EXPECT_EQ(run.err, c.followed ? "" : "failed to open 'out' for writing\n");
        }
        EXPECT_TRUE(target_sent == (c.followed ? stream_of(input) : secret));
        EXPECT_EQ(contents(work() / "target"), c.followed ? input : secret);
        EXPECT_TRUE(fs::is_symlink(work() / "out"));
        EXPECT_EQ(files(), (std::set<std::string>{"in", "out", "s.zqs", "target"}));
    }
}

// The output a pipe whose reader is gone, as in `untromvel /dev/ttyUSB0 /dev/stdout | head`:
// SIGPIPE ends the run, and the terminal is put back.
TEST_F(Untromvel, SigpipeFromTheOutputPutsTheTerminalBack) {
    if (const char* why = handlers_cannot_run()) {
        GTEST_SKIP() << why;
    }
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "/dev/stdout"}, [] {
        default_ending_signals();
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
            _exit(125);
        }
        close(ends[0]);
        close(ends[1]);
        alarm(30);
    });
    ASSERT_TRUE(terminal.input_dropped(pid));
    ASSERT_TRUE(terminal.send(stream_of(data(1000))));
    const Result run = finish(pid);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

// A new terminal has IXON on, as the user may leave it: XON and XOFF that noise puts on the line
// are then damage, reported where they are, not taken by the terminal. One terminal that is
// both input and output keeps its IXON, so that the far end can hold what is sent.
TEST_F(Untromvel, FlowBytesFromTheLineAreDamage) {
    const std::string input(1000, 'a');
    const auto with = [&](std::size_t at, char byte) {
        std::string stream = input + trailer;
        stream.insert(at, 1, byte);
        return stream;
    };
    const auto flow_at = [](std::size_t at, const char* byte) {
        return "byte " + std::to_string(at) + " is 0x" + byte + ", which no stream holds";
    };
    struct Case {
        const char* what;
        std::string stream;
        std::string damage;
    };
    // Where no trailer follows the damage, nothing but the damage can end the run.
    const Case cases[] = {
        {"XON in the data", with(500, '\x11'), flow_at(500, "11")},
        {"XOFF in the data", with(500, '\x13'), flow_at(500, "13")},
        {"XOFF in the trailer", with(2000, '\x13'), flow_at(2000, "13")},
        {"XON after the trailer", with(3048, '\x11'), flow_at(3048, "11")},
        {"a sender's failed read", input + "\x1b\x18" + trailer,
         "0x1B at byte 1000 is followed by 0x18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        // As the manual has the user set it, so that the run can still hold the sender.
        termios user = terminal.settings();
        user.c_iflag |= IXOFF;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &user), 0);
        const termios before = terminal.settings();
        ASSERT_NE(before.c_iflag & IXON, 0U);
        ASSERT_TRUE(terminal.watch_input_flush());
        const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
        ASSERT_TRUE(terminal.input_dropped(pid));
        const termios during = terminal.settings();
        EXPECT_EQ(during.c_iflag & IXON, 0U);
        EXPECT_NE(during.c_iflag & IXOFF, 0U);
        ASSERT_TRUE(terminal.send(c.stream));
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, "failed to decode '" + terminal.path() + "': " + c.damage + "\n");
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid =
        start(UNTROMVEL_BINARY, {terminal.path(), terminal.path()}, [] { alarm(30); });
    ASSERT_TRUE(terminal.input_dropped(pid));
    // Output processing goes off as the output opens, and IXON comes back with it.
    ASSERT_TRUE(terminal.output_processing_goes_off(pid));
    EXPECT_NE(terminal.settings().c_iflag & IXON, 0U);
    ASSERT_TRUE(terminal.send(stream_of(input)));
    EXPECT_EQ(terminal.receive(input.size()), input);
    EXPECT_EQ(finish(pid).status, 0);
}

// What reached the terminal before the run set it is no part of the stream: it was taken as
// the old settings had it (a CR as a NL, say).
TEST_F(Untromvel, WhatTheLineHeldBeforeTheRunIsDropped) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.send("a line from before\r"));
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
    ASSERT_TRUE(terminal.input_dropped(pid));
    const std::string input = data(1000);
    ASSERT_TRUE(terminal.send(stream_of(input)));
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contents(work() / "out") == input);
}

// Where /dev is a file system of its own, a missing output there is a device that is missing:
// neither command makes it a file. A file system mounted below /dev is as any other. The test
// gives itself a /dev of its own in a mount namespace of its own, so a child does it all and
// says in its exit status which checks failed.
TEST_F(Untromvel, AMissingOutputInDevIsNotCreated) {
    const int wrong = with_own_mounts(
        [] {
            return mount("tmpfs", "/dev", "tmpfs", 0, "size=1m") == 0 &&
                   mkdir("/dev/shm", 0755) == 0 &&
                   mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m") == 0 &&
                   mkdir("/dev/sub", 0755) == 0;
        },
        [this] {
            const std::string input = data(100);
            put(work() / "in", input);
            put(work() / "in.zqs", stream_of(input));
            put("/dev/there", "");
            int failed = 0;
            const auto check = [&failed](int bit, const Result& run, int status, const char* path) {
                const std::string message =
                    status == 0 ? "" : "failed to open '" + std::string(path) + "' for writing\n";
                if (run.status != status || run.err != message) {
                    failed |= bit;
                }
            };
            check(0x01, finish(start(TROMVEL_BINARY, {"in", "/dev/ttyUSB0"})), 1, "/dev/ttyUSB0");
            check(0x02, untromvel({"in.zqs", "/dev/ttyUSB0"}), 1, "/dev/ttyUSB0");
            check(0x04, untromvel({"in.zqs", "/dev/sub/ttyUSB0"}), 1, "/dev/sub/ttyUSB0");
            check(0x08, finish(start(TROMVEL_BINARY, {"in", "/dev/there"})), 0, "");
            check(0x10, finish(start(TROMVEL_BINARY, {"in", "/dev/shm/a"})), 0, "");
            check(0x20, untromvel({"in.zqs", "/dev/shm/b"}), 0, "");
            std::set<std::string> left;
            for (const auto& entry : fs::recursive_directory_iterator("/dev")) {
                left.insert(entry.path().string());
            }
            if (left != std::set<std::string>{"/dev/shm", "/dev/shm/a", "/dev/shm/b", "/dev/sub",
                                              "/dev/there"} ||
                contents("/dev/shm/b") != input) {
                failed |= 0x40;
            }
            return failed;
        });
    if (wrong == NO_MOUNT) {
        GTEST_SKIP() << "no tmpfs can be mounted on /dev in a mount namespace here";
    }
    // 1, 2, 4: a missing output created; 8, 16, 32: an existing or /dev/shm one refused; 64:
    // files left in /dev.
    EXPECT_EQ(wrong, 0);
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
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] { alarm(30); });
    ASSERT_TRUE(terminal.input_dropped(pid));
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
            ASSERT_TRUE(terminal.watch_input_flush());
            const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"});
            ASSERT_TRUE(terminal.input_dropped(pid));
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
    ASSERT_TRUE(terminal.watch_input_flush());
    const pid_t pid = start(UNTROMVEL_BINARY, {terminal.path(), "out"}, [] {
        default_ending_signals();
        (void)setsid();
    });
    ASSERT_TRUE(terminal.input_dropped(pid));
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
