// SPDX-License-Identifier: MIT
// Runs the built command in a fresh folder and checks its status, what it printed and what it left.
#include "command_test.hpp"
#include "reference.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tromvel::test;

class Tromvel : public CommandTest {
protected:
    Result tromvel(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return finish(CommandTest::start(TROMVEL_BINARY, args, before));
    }
    pid_t start(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return CommandTest::start(TROMVEL_BINARY, args, before);
    }
};

const std::string usage = "usage: tromvel <input> [<output>]\n";

// Whether `pid` is waiting in the open of a FIFO for the other end, rather than gone. Where the
// kernel does not tell where a process waits, two seconds must do.
bool waits_for_a_partner(pid_t pid) {
    const std::string where = "/proc/" + std::to_string(pid) + "/wchan";
    for (int tries = 0; tries < 2000; ++tries) {
        if (has_ended(pid)) {
            return false;
        }
        if (contents(where) == "wait_for_partner") {
            return true;
        }
        usleep(1000);
    }
    return true;
}

// What a run writes into the FIFO `path`, read to its end. Opened without waiting, so that a run
// already gone shows as an empty stream; `meanwhile` runs once it is open.
template <typename Meanwhile>
std::string read_fifo(const fs::path& path, Meanwhile meanwhile) {
    const int out = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(out, 0);
    EXPECT_EQ(fcntl(out, F_SETFL, 0), 0);
    meanwhile();
    std::string got;
    std::array<char, 4096> block;
    for (ssize_t n; (n = read(out, block.data(), block.size())) > 0;) {
        got.append(block.data(), static_cast<std::size_t>(n));
    }
    close(out);
    return got;
}

std::string cannot_open(const std::string& path, const char* how) {
    return "failed to open '" + path + "' for " + how + "\n";
}

TEST_F(Tromvel, WrongNumberOfArgumentsPrintsUsageAndCreatesNothing) {
    put(work() / "a", "x");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
        SCOPED_TRACE(args.size());
        const Result run = tromvel(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, usage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), std::set<std::string>{"a"});
    }
}

TEST_F(Tromvel, InputThatCannotBeOpenedCreatesNoOutput) {
    fs::create_directory(work() / "dir");
    for (const std::string input : {"missing", "-", "dir", "dir/"}) {
        SCOPED_TRACE(input);
        const Result run = tromvel({input});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, cannot_open(input, "reading"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), std::set<std::string>{"dir/"});
    }
}

TEST_F(Tromvel, OutputThatCannotBeOpenedIsNamed) {
    put(work() / "in", data());
    fs::create_directory(work() / "dir");
    struct Case {
        std::vector<std::string> args;
        std::string tried;
    };
    const Case cases[] = {
        {{"in", "missing/out"}, "missing/out"},
        {{"in", "dir"}, "dir"},
        // Nothing can be created there, not even by root.
        {{"/proc/self/status"}, "/proc/self/status.zqs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tried);
        const Result run = tromvel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, cannot_open(c.tried, "writing"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), (std::set<std::string>{"dir/", "in"}));
    }
}

TEST_F(Tromvel, ConvertsSilentlyToTheNamedOrDefaultOutput) {
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::set<std::string> after;
    };
    const Case cases[] = {
        {"disk.img", {"disk.img"}, {"disk.img", "disk.img.zqs"}},
        {"dir/a.zqs", {"dir/a.zqs"}, {"dir/", "dir/a.zqs", "dir/a.zqs.zqs"}},
        {"-", {"-"}, {"-", "-.zqs"}},
        {"in", {"in", "out"}, {"in", "out"}},
        {"-in", {"-in", "--"}, {"-in", "--"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        reset();
        const std::string input = data();
        put(work() / c.input, input);
        const Result run = tromvel(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), c.after);
        const std::string output = c.args.size() == 2 ? c.args[1] : c.input + ".zqs";
        EXPECT_EQ(contents(work() / output), tromvel::test::stream_of(input));
    }
}

TEST_F(Tromvel, ReplacesALongerOutputWhole) {
    const std::string input = data(100);
    put(work() / "in", input);
    put(work() / "out", std::string(10000, 'o'));
    EXPECT_EQ(tromvel({"in", "out"}).status, 0);
    EXPECT_EQ(contents(work() / "out"), tromvel::test::stream_of(input));
}

// An old output that can be written but not shortened: the run must not leave it half old.
TEST_F(Tromvel, OutputThatCannotBeEmptiedIsRefused) {
    // Not close-on-exec: the run opens its own copy of the descriptor by name.
    const int memfd = memfd_create("old output", MFD_ALLOW_SEALING);
    if (memfd < 0) {
        GTEST_SKIP() << "no memfd here";
    }
    const std::string old(10000, 'o');
    const bool sealed = write(memfd, old.data(), old.size()) == static_cast<ssize_t>(old.size()) &&
                        fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK) == 0;
    // Through a link, so that the run opens the file by name rather than use its descriptor.
    fs::create_symlink("/proc/self/fd/" + std::to_string(memfd), work() / "out");
    const std::string output = "out";
    put(work() / "in", data(100));
    const Result run = sealed ? tromvel({"in", output}) : Result{};
    std::string left(2 * old.size(), '\0');
    const ssize_t got = pread(memfd, left.data(), left.size(), 0);
    close(memfd);
    if (!sealed) {
        GTEST_SKIP() << "no memfd can be sealed here";
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, cannot_open(output, "writing"));
    ASSERT_EQ(got, static_cast<ssize_t>(old.size()));
    EXPECT_TRUE(left.substr(0, old.size()) == old);
}

// The old output keeps its bytes and its inode while the run reads, and a whole stream takes
// its place in one step.
TEST_F(Tromvel, TheOldOutputStaysUntilTheStreamIsWhole) {
    ASSERT_EQ(mkfifo((work() / "in").c_str(), 0600), 0);
    const std::string old = "the good file of the last run";
    put(work() / "out", old);
    const ino_t before = inode(work() / "out");
    const std::string input = data(300000);
    const pid_t pid = start({"in", "out"});
    // All but what the FIFO holds read once the write returns, so the output is open.
    const int in = feed(pid, input.substr(0, 200000));
    EXPECT_EQ(contents(work() / "out"), old);
    EXPECT_EQ(inode(work() / "out"), before);
    EXPECT_EQ(files(), (std::set<std::string>{"in", "out"}));
    const bool sent = in >= 0 && write(in, input.data() + 200000, 100000) == 100000;
    if (in >= 0) {
        close(in);
    }
    const Result run = finish(pid);
    ASSERT_TRUE(sent) << "the run ended first, with status " << run.status << ": " << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contents(work() / "out") == tromvel::test::stream_of(input));
    EXPECT_NE(inode(work() / "out"), before);
    EXPECT_EQ(files(), (std::set<std::string>{"in", "out"}));
}

// A run that fails, or that a signal ends, leaves the old output as it was, bytes and inode,
// and no new file; nor, where there was none, any output. The arguments swapped, say: the run
// reads a port, and Ctrl+C ends it.
TEST_F(Tromvel, ARunCutShortLeavesTheOldOutputAsItWas) {
    struct Case {
        const char* what;
        const char* input; // null: a FIFO, and the run ended by `ending`
        void (*before)();
        int status;
        std::string message;
        int ending;
    };
    const Case cases[] = {
        // The first page of the address space is never mapped, so the first read fails.
        {"read", "/proc/self/mem", nullptr, 3, "failed to read '/proc/self/mem'\n", 0},
        {"write", "in", small_files, 3, "failed to write 'out'\n", 0},
        {"file size limit", "in", small_files_as_a_shell_has_them, 3, "failed to write 'out'\n", 0},
        {"SIGINT", nullptr, default_ending_signals, -1, "", SIGINT},
        {"SIGTERM", nullptr, default_ending_signals, -1, "", SIGTERM},
        {"SIGHUP", nullptr, default_ending_signals, -1, "", SIGHUP},
        {"SIGQUIT", nullptr, default_ending_signals, -1, "", SIGQUIT},
        {"SIGPIPE", nullptr, default_ending_signals, -1, "", SIGPIPE},
        {"SIGRTMIN", nullptr, default_ending_signals, -1, "", SIGRTMIN},
        // Nothing runs at SIGKILL: the new file has no name until it is whole.
        {"SIGKILL", nullptr, nullptr, -1, "", SIGKILL},
    };
    const std::string old = "the good file of the last run";
    for (const bool existed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (existed ? ", over an old output" : ""));
            reset();
            std::set<std::string> left{"in"};
            if (c.input == nullptr) {
                ASSERT_EQ(mkfifo((work() / "in").c_str(), 0600), 0);
            } else {
                put(work() / "in", data(std::size_t{1} << 20));
            }
            ino_t before = 0;
            if (existed) {
                put(work() / "out", old);
                before = inode(work() / "out");
                left.insert("out");
            }
            Result run{};
            if (c.input == nullptr) {
                const pid_t pid = start({"in", "out"}, c.before);
                const int in = feed(pid, data(300000));
                kill(pid, in >= 0 ? c.ending : SIGKILL);
                if (in >= 0) {
                    close(in);
                }
                run = finish(pid);
                EXPECT_GE(in, 0) << "the run ended first, with status " << run.status;
                EXPECT_EQ(run.signal, c.ending);
            } else {
                run = tromvel({c.input, "out"}, c.before);
                EXPECT_EQ(run.status, c.status);
                EXPECT_EQ(run.err, c.message);
            }
            EXPECT_EQ(files(), left);
            if (existed) {
                EXPECT_EQ(contents(work() / "out"), old);
                EXPECT_EQ(inode(work() / "out"), before);
            }
        }
    }
}

// Two runs into one output at once, as `xargs -P` starts them: it ends as the whole stream of
// one of them, never a mix of both.
TEST_F(Tromvel, TwoRunsIntoOneOutputLeaveOneWholeStream) {
    put(work() / "out", "the good file of the last run");
    ASSERT_EQ(mkfifo((work() / "a").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((work() / "b").c_str(), 0600), 0);
    const std::string a = data(300000);
    const std::string b = data(300000);
    const pid_t first = start({"a", "out"});
    const int to_first = feed(first, a.substr(0, 200000), "a");
    const pid_t second = start({"b", "out"});
    const int to_second = feed(second, b.substr(0, 200000), "b");
    const bool sent = to_first >= 0 && to_second >= 0 &&
                      write(to_first, a.data() + 200000, 100000) == 100000 &&
                      write(to_second, b.data() + 200000, 100000) == 100000;
    for (const int in : {to_first, to_second}) {
        if (in >= 0) {
            close(in);
        }
    }
    const Result first_run = finish(first);
    const Result second_run = finish(second);
    ASSERT_TRUE(sent) << "a run ended first";
    EXPECT_EQ(first_run.status, 0);
    EXPECT_EQ(second_run.status, 0);
    const std::string left = contents(work() / "out");
    EXPECT_TRUE(left == tromvel::test::stream_of(a) || left == tromvel::test::stream_of(b));
    EXPECT_EQ(files(), (std::set<std::string>{"a", "b", "out"}));
}

// A FIFO's writer waits for a reader; a stream written before anyone reads would be lost.
TEST_F(Tromvel, FifoOutputWaitsForItsReader) {
    const std::string input = data(100);
    put(work() / "in", input);
    ASSERT_EQ(mkfifo((work() / "out").c_str(), 0600), 0);
    const pid_t pid = start({"in", "out"});
    EXPECT_TRUE(waits_for_a_partner(pid)) << "the run ended before anyone read the stream";
    const std::string got = read_fifo(work() / "out", [] {});
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(got, tromvel::test::stream_of(input));
}

TEST_F(Tromvel, LongInputNamesAreCutBeforeTheSuffix) {
    // 2043 bytes, and 2059 bytes cut inside the file's own name.
    for (const std::string& input_path :
         {folders(10) + std::string(33, 'f'), folders(9) + std::string(250, 'f')}) {
        SCOPED_TRACE(input_path.size());
        reset();
        const std::string output_path = input_path.substr(0, 2043) + ".zqs";
        const std::string input = data(100);
        put(work() / input_path, input);
        const Result run = tromvel({input_path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(output_path.size(), 2047U);
        EXPECT_EQ(contents(work() / output_path), tromvel::test::stream_of(input));

        fs::remove(work() / output_path);
        fs::create_directory(work() / output_path);
        const Result refused = tromvel({input_path});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, cannot_open(output_path, "writing"));
    }
}

TEST_F(Tromvel, ACutNameInAnotherFolderIsRefused) {
    // Cut at 2043 bytes, the name ends inside the eleventh folder's name and would stand in
    // the tenth folder.
    const std::string input_path = folders(11) + "firmware.bin";
    const std::string cut_name = input_path.substr(0, 2043) + ".zqs";
    put(work() / input_path, data(100));
    put(work() / cut_name, "someone else's file");
    const std::set<std::string> before = files();
    const Result run = tromvel({input_path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "failed to open '" + cut_name + "' for writing: it is outside the input's folder\n");
    EXPECT_EQ(contents(work() / cut_name), "someone else's file");
    EXPECT_EQ(files(), before);
}

// The cut at 2043 bytes falls just after a '/', which would leave every long name of that
// folder the one name ".zqs", or just before one, which goes; one byte later, it is a name.
TEST_F(Tromvel, CutNameAtAFolderBoundary) {
    struct Case {
        std::string input;
        std::string output;
        bool refused;
    };
    const std::string folder = folders(10) + std::string(32, 'e');
    const Case cases[] = {
        {folder + "/in", folder + "/.zqs", true},
        {folder + "e/in", folder + "e.zqs", true},
        {folder.substr(0, folder.size() - 1) + "/in",
         folder.substr(0, folder.size() - 1) + "/i.zqs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.substr(2000));
        reset();
        const std::string input = data(100);
        put(work() / c.input, input);
        if (c.refused) {
            put(work() / c.output, "someone else's file");
        }
        const std::set<std::string> before = files();
        const Result run = tromvel({c.input});
        if (c.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "failed to open '" + c.output +
                                   "' for writing: it is outside the input's folder\n");
            EXPECT_EQ(contents(work() / c.output), "someone else's file");
            EXPECT_EQ(files(), before);
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(contents(work() / c.output), tromvel::test::stream_of(input));
        }
    }
}

TEST_F(Tromvel, FailedWritesAreReported) {
    // The small stream fails only when the output is closed, the large one on the way.
    for (const std::size_t size : {std::size_t{10}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        put(work() / "in", data(size));
        const Result run = tromvel({"in", "/dev/full"});
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "failed to write '/dev/full'\n");
        EXPECT_EQ(run.out, "");
    }
}

// Whether a disk failed to read or a line hung up, what was sent must not pass for the whole
// file: the stream ends where the read failed, in an escape that untromvel reports as damage.
TEST_F(Tromvel, FailedReadEndsTheStreamInDamage) {
    for (const bool line : {false, true}) {
        SCOPED_TRACE(line ? "a line that hangs up" : "a read that fails");
        reset();
        Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        termios raw = terminal.settings();
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &raw), 0);
        const std::string input = line ? terminal.path() : "/proc/self/mem";
        const std::string sent = line ? data(5000) : "";
        ASSERT_EQ(mkfifo((work() / "out").c_str(), 0600), 0);
        const pid_t pid = start({input, "out"});
        ASSERT_TRUE(waits_for_a_partner(pid));
        const std::string got = read_fifo(work() / "out", [&] {
            if (line) {
                // The line hangs up once all it brought has been read.
                const long long before = bytes_read(pid);
                EXPECT_TRUE(terminal.send(sent));
                wait_for_reads(pid, before + static_cast<long long>(sent.size()));
                terminal.hang_up();
            }
        });
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "failed to read '" + input + "'\n");
        const std::string escaped = tromvel::test::escaped(sent);
        EXPECT_TRUE(got == escaped + "\x1b\x18" + std::string(2048, '\0'))
            << got.size() << " bytes sent";

        put(work() / "got.zqs", got);
        const Result decoded = finish(CommandTest::start(UNTROMVEL_BINARY, {"got.zqs"}));
        EXPECT_EQ(decoded.status, 4);
        EXPECT_EQ(decoded.err, "failed to decode 'got.zqs': 0x1B at byte " +
                                   std::to_string(escaped.size()) + " is followed by 0x18\n");
    }
}

TEST_F(Tromvel, RefusesToOverwriteItsInput) {
    const std::string input = data();
    put(work() / "a", input);
    fs::create_hard_link(work() / "a", work() / "hard");
    fs::create_symlink("a", work() / "sym");
    fs::create_symlink("a", work() / "a.zqs");
    struct Case {
        std::vector<std::string> args;
        std::string tried;
        void (*before)();
    };
    // Standard output opened read and write on the input, as `tromvel a /dev/stdout 1<>a` has it.
    const auto output_on_input = [] {
        const int fd = open("a", O_RDWR | O_CLOEXEC);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(125);
        }
    };
    const Case cases[] = {
        {{"a", "a"}, "a", nullptr},
        {{"a", "./a"}, "./a", nullptr},
        {{"a", "hard"}, "hard", nullptr},
        {{"a", "sym"}, "sym", nullptr},
        {{"sym", "a"}, "a", nullptr},
        {{"a"}, "a.zqs", nullptr},
        {{"a", "/dev/stdout"}, "/dev/stdout", output_on_input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tried);
        const Result run = tromvel(c.args, c.before);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "failed to open '" + c.tried + "' for writing: it is the input file\n");
        EXPECT_EQ(contents(work() / "a"), input);
        EXPECT_EQ(files(), (std::set<std::string>{"a", "a.zqs", "hard", "sym"}));
    }
}

TEST_F(Tromvel, ReadsItsInputWithoutOpeningItForWriting) {
    // Not even root may open a running program for writing; this one is also larger than the
    // stream buffers.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string input = contents(self);
    ASSERT_GT(input.size(), std::size_t{1} << 18);
    const Result run = tromvel({self.string(), "out"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Compared whole, so that a failure does not print megabytes.
    EXPECT_TRUE(contents(work() / "out") == tromvel::test::stream_of(input));
}

TEST_F(Tromvel, NewOutputTakesTheUsualModeLessTheUmask) {
    struct Case {
        void (*set_umask)();
        fs::perms mode;
    };
    const Case cases[] = {
        {[] { umask(027); }, fs::perms(0640)},
        // Nothing masked: the mode asked for shows whole.
        {[] { umask(0); }, fs::perms(0666)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.mode));
        reset();
        put(work() / "in", data(100));
        EXPECT_EQ(tromvel({"in", "out"}, c.set_umask).status, 0);
        EXPECT_EQ(fs::status(work() / "out").permissions(), c.mode);
    }
}

// Two fresh tmpfs mounts give their first files the same inode number: a file on one is not
// the input on the other. Mounting wants a mount namespace of its own, so a child does it all
// and says how it went in its exit status.
TEST_F(Tromvel, SameInodeOnAnotherFileSystemIsAnotherFile) {
    enum : int { converted, failed, no_mount, inodes_differ };
    const pid_t child = fork();
    if (child == 0) {
        const fs::path a = work() / "a";
        const fs::path b = work() / "b";
        fs::create_directory(a);
        fs::create_directory(b);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m") != 0 ||
            mount("tmpfs", b.c_str(), "tmpfs", 0, "size=1m") != 0) {
            _exit(no_mount);
        }
        const std::string input = data(100);
        put(a / "in", input);
        put(b / "out", "");
        struct stat in {};
        struct stat out {};
        if (stat((a / "in").c_str(), &in) != 0 || stat((b / "out").c_str(), &out) != 0 ||
            in.st_ino != out.st_ino) {
            _exit(inodes_differ);
        }
        const Result run = tromvel({"a/in", "b/out"});
        _exit(run.status == 0 && contents(b / "out") == tromvel::test::stream_of(input) ? converted
                                                                                        : failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == no_mount) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    if (WEXITSTATUS(status) == inodes_differ) {
        GTEST_SKIP() << "the two mounts number their files differently";
    }
    EXPECT_EQ(WEXITSTATUS(status), converted);
}

TEST_F(Tromvel, StatusHoldsWithStandardStreamsClosed) {
    put(work() / "in", data());
    const auto close_stderr = [] { close(STDERR_FILENO); };
    EXPECT_EQ(tromvel({}, close_stderr).status, 2);
    EXPECT_EQ(tromvel({"missing"}, close_stderr).status, 1);
    EXPECT_EQ(tromvel({"in", "/dev/full"}, close_stderr).status, 3);
    EXPECT_EQ(tromvel({"in", "out"}, [] { close(STDOUT_FILENO); }).status, 0);
    EXPECT_EQ(contents(work() / "out"), tromvel::test::stream_of(contents(work() / "in")));
}

TEST_F(Tromvel, WritesToADeviceAsItIs) {
    put(work() / "in", data(100));
    const Result run = tromvel({"in", "/dev/null"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// A sparse input past 4 GiB, zeros but for a few bytes about the 2 GiB and 4 GiB marks, and its
// stream through a pipe, checked as it comes rather than stored.
TEST_F(Tromvel, ConvertsAnInputLargerThan4GiB) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    constexpr std::uint64_t size = 4 * GiB + 4096;
    struct Mark {
        std::uint64_t at;
        char byte;
    };
    const Mark marks[] = {{0, 'A'},       {2 * GiB - 1, '\x11'},
                          {2 * GiB, 'B'}, {4 * GiB - 1, '\x1b'},
                          {4 * GiB, 'C'}, {size - 1, '\x13'}};
    {
        const int fd = open((work() / "in").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        for (const Mark& mark : marks) {
            ASSERT_EQ(pwrite(fd, &mark.byte, 1, static_cast<off_t>(mark.at)), 1);
        }
        ASSERT_EQ(close(fd), 0);
    }
    // The stream's bytes other than zero, where they stand in it.
    std::vector<Mark> expected;
    std::uint64_t escapes = 0;
    for (const Mark& mark : marks) {
        const std::uint64_t at = mark.at + escapes;
        const std::string escaped = tromvel::test::escaped({&mark.byte, 1});
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] != '\0') {
                expected.push_back({at + i, escaped[i]});
            }
        }
        escapes += escaped.size() - 1;
    }

    ASSERT_EQ(mkfifo((work() / "stream").c_str(), 0600), 0);
    const pid_t pid = start({"in", "stream"});
    const int stream = open((work() / "stream").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stream, 0);
    // A larger pipe lets the two sides switch less often.
    (void)fcntl(stream, F_SETPIPE_SZ, 1 << 20);
    static const std::array<char, 65536> zeros{};
    std::array<char, 65536> block;
    std::vector<Mark> found;
    std::uint64_t length = 0;
    for (ssize_t got; (got = read(stream, block.data(), block.size())) > 0;) {
        const auto n = static_cast<std::size_t>(got);
        if (std::memcmp(block.data(), zeros.data(), n) != 0) {
            for (std::size_t i = 0; i < n && found.size() <= expected.size(); ++i) {
                if (block[i] != '\0') {
                    found.push_back({length + i, block[i]});
                }
            }
        }
        length += n;
    }
    close(stream);
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(length, size + escapes + 2048);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].at, expected[i].at) << i;
        EXPECT_EQ(found[i].byte, expected[i].byte) << i;
    }
}

TEST_F(Tromvel, TerminalGetsTheStreamByteForByteAndKeepsItsSettings) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    termios before{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
    // A new terminal would send each line feed as a carriage return and a line feed.
    ASSERT_NE(before.c_oflag & ONLCR, 0U);
    const std::string input = data(1 << 16) + "line\nends\r\n";
    put(work() / "in", input);
    const pid_t pid = start({"in", terminal.path()});
    const std::string expected = tromvel::test::stream_of(input);
    EXPECT_TRUE(terminal.receive(expected.size() + 1, 1000) == expected);
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    termios after{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
    EXPECT_TRUE(same_settings(before, after));
}

// A board that talks while it receives: a terminal in its default settings would echo what it
// says back down the line, into the middle of the stream; one set to echo newlines, those.
TEST_F(Tromvel, WhatTheFarEndSendsNeverEntersTheStream) {
    for (const tcflag_t echo : {tcflag_t{0}, tcflag_t{ECHONL}}) {
        SCOPED_TRACE(echo);
        reset();
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        termios before{};
        ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
        ASSERT_NE(before.c_lflag & ECHO, 0U);
        before.c_lflag |= echo;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        const std::string input = data(1 << 18);
        put(work() / "in", input);
        const pid_t pid = start({"in", terminal.path()});
        std::string got = terminal.receive(4096);
        ASSERT_TRUE(terminal.send("BOOT OK\r\nREADY\n"));
        const std::string expected = tromvel::test::stream_of(input);
        got += terminal.receive(expected.size() + 1 - got.size(), 1000);
        EXPECT_TRUE(got == expected) << got.size() << " bytes received";
        const Result run = finish(pid);
        EXPECT_EQ(run.status, 0);
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
        EXPECT_TRUE(same_settings(before, after));
    }
}

TEST_F(Tromvel, TerminalHeldByXoffWaitsForXon) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal.slave(), &raw), 0);
    cfmakeraw(&raw);
    raw.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &raw), 0);
    // XOFF, then a byte that arrives only once the terminal has acted on the XOFF.
    ASSERT_TRUE(terminal.send("\x13x"));
    char after_xoff = 0;
    ASSERT_EQ(read(terminal.slave(), &after_xoff, 1), 1);
    ASSERT_EQ(after_xoff, 'x');

    const std::string input = data(10000);
    put(work() / "in", input);
    const pid_t pid = start({"in", terminal.path()});
    EXPECT_EQ(terminal.receive(1, 500), "");
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended while the line was held";
    ASSERT_TRUE(terminal.send("\x11"));
    const std::string expected = tromvel::test::stream_of(input);
    EXPECT_TRUE(terminal.receive(expected.size() + 1, 1000) == expected);
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Ended by a signal while the far end holds the line: the terminal's settings are back and the
// status shows the signal. (A pseudo-terminal queues nothing for the line, so there is nothing
// to see of the flush.)
TEST_F(Tromvel, SignalWhileHeldByXoffPutsTheTerminalBack) {
    if (const char* why = handlers_cannot_run()) {
        GTEST_SKIP() << why;
    }
    for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGSEGV}) {
        SCOPED_TRACE(ending);
        const Terminal terminal;
        ASSERT_TRUE(terminal.opened());
        termios before = terminal.settings();
        cfmakeraw(&before);
        // Settings for the run to change, and flow control to hold it.
        before.c_oflag |= OPOST | ONLCR;
        before.c_lflag |= ECHOE | ECHOK;
        before.c_iflag |= IXON;
        ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        before = terminal.settings();
        ASSERT_TRUE(terminal.send("\x13x"));
        char after_xoff = 0;
        ASSERT_EQ(read(terminal.slave(), &after_xoff, 1), 1);

        put(work() / "in", data(1 << 16));
        const pid_t pid = start({"in", terminal.path()}, default_ending_signals);
        ASSERT_TRUE(terminal.changes_from(before));
        ASSERT_EQ(kill(pid, ending), 0);
        const Result run = finish(pid);
        EXPECT_EQ(run.signal, ending);
        // An emulator tells of a core dump; the command itself says nothing.
        EXPECT_TRUE(run.err.empty() || run.err.starts_with("qemu: ")) << run.err;
        EXPECT_TRUE(same_settings(before, terminal.settings()));
    }
}

// Ended by a signal while the far end is not reading, the run drops what it had queued for the
// line: the far end gets no more than its own side of the line held by then.
TEST_F(Tromvel, SignalDropsWhatIsQueuedForTheLine) {
    if (const char* why = handlers_cannot_run()) {
        GTEST_SKIP() << why;
    }
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    put(work() / "in", data(1 << 20));
    const pid_t pid = start({"in", terminal.path()}, default_ending_signals);
    // Until the line is full and the run waits to write more.
    while (!(terminal.waiting() > 0 && asleep(pid)) && !has_ended(pid)) {
        usleep(1000);
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Result run = finish(pid);
    EXPECT_EQ(run.signal, SIGTERM);
    const std::size_t held = terminal.waiting();
    EXPECT_EQ(terminal.receive(std::size_t{1} << 20, 500).size(), held);
}

// Its input a terminal, the run reads it as the user set it: lines as they are typed, and ^D
// ending them.
TEST_F(Tromvel, TerminalInputIsReadAsItIsSet) {
    const Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    const termios before = terminal.settings();
    ASSERT_NE(before.c_lflag & ICANON, 0U);
    // Should the run never end, it is ended, and the status shows it.
    const pid_t pid = start({terminal.path(), "out"}, [] { alarm(30); });
    // Until it waits for a line.
    while (!asleep(pid) && !has_ended(pid)) {
        usleep(1000);
    }
    EXPECT_TRUE(same_settings(before, terminal.settings()));
    ASSERT_TRUE(terminal.send("hello\n\x04"));
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(contents(work() / "out"), tromvel::test::stream_of("hello\n"));
    EXPECT_TRUE(same_settings(before, terminal.settings()));
}

TEST_F(Tromvel, TerminalHangingUpIsAFailedWrite) {
    Terminal terminal;
    ASSERT_TRUE(terminal.opened());
    put(work() / "in", data(1 << 20));
    const pid_t pid = start({"in", terminal.path()});
    EXPECT_EQ(terminal.receive(4096).size(), 4096U);
    terminal.hang_up();
    const Result run = finish(pid);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "failed to write '" + terminal.path() + "'\n");
}

} // namespace
