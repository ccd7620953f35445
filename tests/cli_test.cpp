// SPDX-License-Identifier: MIT
// Runs the built command in a fresh folder and checks its status, what it printed and what it left.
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
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string contents(const fs::path& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::array<char, 65536> block;
        for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;) {
            bytes.append(block.data(), got);
        }
        std::fclose(file);
    }
    return bytes;
}

void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

// `count` nested folders with names of 200 bytes, as a relative path that ends in a slash.
std::string folders(std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += std::string(200, 'd') + '/';
    }
    return path;
}

// A pseudo-terminal: the command writes to the slave's path and the test reads the master. The
// test holds the slave open too, so that the terminal and its state outlast the command's use.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            path_ = ptsname(master_);
            slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        hang_up();
        if (slave_ >= 0) {
            close(slave_);
        }
    }

    bool opened() const { return slave_ >= 0; }
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }

    // What the far end receives: up to `size` bytes, or less if none come for `wait_ms`.
    std::string receive(std::size_t size, int wait_ms = 10000) const {
        std::string got;
        std::array<char, 65536> block;
        pollfd ready{master_, POLLIN, 0};
        while (got.size() < size && poll(&ready, 1, wait_ms) == 1) {
            const ssize_t n =
                read(master_, block.data(), std::min(block.size(), size - got.size()));
            if (n <= 0) {
                break;
            }
            got.append(block.data(), static_cast<std::size_t>(n));
        }
        return got;
    }
    bool send(std::string_view bytes) const {
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void hang_up() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class Cli : public testing::Test {
protected:
    void SetUp() override {
        std::string root = (fs::temp_directory_path() / "tromvel-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(root.data()), nullptr);
        root_ = root;
        reset();
    }
    void TearDown() override { fs::remove_all(root_); }

    // An empty folder to run in; what the command prints is kept outside it.
    void reset() {
        fs::remove_all(work());
        fs::create_directory(work());
    }
    fs::path work() const { return root_ / "work"; }

    // `before` runs in the child just before the command starts: async-signal-safe calls only.
    Result tromvel(const std::vector<std::string>& args, void (*before)() = nullptr) {
        return finish(start(args, before));
    }

    // The command started, to run while the test does its part; finish() waits for it.
    pid_t start(const std::vector<std::string>& args, void (*before)() = nullptr) {
        const fs::path stdin_path = root_ / "stdin";
        const fs::path out_path = root_ / "stdout";
        const fs::path err_path = root_ / "stderr";
        put(stdin_path, "offered on standard input, never to be read\n");
        // A name of its own, so that a message taking it from argv would show; an emulator
        // names the binary after its own words.
        std::vector<const char*> argv{TROMVEL_LAUNCHER "not-tromvel"};
        const char* const program = argv.size() > 1 ? argv[0] : TROMVEL_BINARY;
        if (argv.size() > 1) {
            argv.back() = TROMVEL_BINARY;
        }
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        const std::string dir = work().string();
        // The files are opened close-on-exec, so that only their copies on 0, 1 and 2 stay open.
        constexpr int create = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0 ||
                dup2(open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC), STDIN_FILENO) < 0 ||
                dup2(open(out_path.c_str(), create, 0644), STDOUT_FILENO) < 0 ||
                dup2(open(err_path.c_str(), create, 0644), STDERR_FILENO) < 0) {
                _exit(126);
            }
            if (before != nullptr) {
                before();
            }
            execv(program, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        return pid;
    }

    Result finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(root_ / "stdout"),
                contents(root_ / "stderr")};
    }

    // Every file and folder in the work folder, relative to it; folders end in a slash.
    std::set<std::string> files() const {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(work())) {
            found.insert(entry.path().lexically_relative(work()).string() +
                         (entry.is_directory() ? "/" : ""));
        }
        return found;
    }

    std::string data(std::size_t size = 3000) { return tromvel::test::random_input(rng_, size); }

private:
    fs::path root_;
    std::mt19937 rng_{42};
};

const std::string usage = "usage: tromvel <input> [<output>]\n";

std::string cannot_open(const std::string& path, const char* how) {
    return "failed to open '" + path + "' for " + how + "\n";
}

TEST_F(Cli, WrongNumberOfArgumentsPrintsUsageAndCreatesNothing) {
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

TEST_F(Cli, InputThatCannotBeOpenedCreatesNoOutput) {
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

TEST_F(Cli, OutputThatCannotBeOpenedIsNamed) {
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

TEST_F(Cli, ConvertsSilentlyToTheNamedOrDefaultOutput) {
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

TEST_F(Cli, ReplacesALongerOutputWhole) {
    const std::string input = data(100);
    put(work() / "in", input);
    put(work() / "out", std::string(10000, 'o'));
    EXPECT_EQ(tromvel({"in", "out"}).status, 0);
    EXPECT_EQ(contents(work() / "out"), tromvel::test::stream_of(input));
}

TEST_F(Cli, LongInputNamesAreCutBeforeTheSuffix) {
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

TEST_F(Cli, ACutNameInAnotherFolderIsRefused) {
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

TEST_F(Cli, FailedWritesAreReported) {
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

TEST_F(Cli, FailedReadIsReportedAfterTheTrailer) {
    // The first page of the address space is never mapped, so the first read fails.
    const Result run = tromvel({"/proc/self/mem", "out"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "failed to read '/proc/self/mem'\n");
    EXPECT_EQ(contents(work() / "out"), std::string(2048, '\0'));
}

TEST_F(Cli, RefusesToOverwriteItsInput) {
    const std::string input = data();
    put(work() / "a", input);
    fs::create_hard_link(work() / "a", work() / "hard");
    fs::create_symlink("a", work() / "sym");
    fs::create_symlink("a", work() / "a.zqs");
    struct Case {
        std::vector<std::string> args;
        std::string tried;
    };
    const Case cases[] = {
        {{"a", "a"}, "a"},     {{"a", "./a"}, "./a"}, {{"a", "hard"}, "hard"},
        {{"a", "sym"}, "sym"}, {{"sym", "a"}, "a"},   {{"a"}, "a.zqs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tried);
        const Result run = tromvel(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "failed to open '" + c.tried + "' for writing: it is the input file\n");
        EXPECT_EQ(contents(work() / "a"), input);
        EXPECT_EQ(files(), (std::set<std::string>{"a", "a.zqs", "hard", "sym"}));
    }
}

TEST_F(Cli, FileSizeLimitStopsTheStreamHalfway) {
    // Into a new output, and over an old one larger than the limit, which is emptied first.
    for (const std::size_t old_size : {std::size_t{0}, std::size_t{200000}}) {
        SCOPED_TRACE(old_size);
        reset();
        put(work() / "in", data(1 << 20));
        if (old_size != 0) {
            put(work() / "out", std::string(old_size, 'o'));
        }
        const Result run = tromvel({"in", "out"}, [] {
            const rlimit limit{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        });
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "failed to write 'out'\n");
        EXPECT_EQ(fs::file_size(work() / "out"), 100000U);
    }
}

TEST_F(Cli, ReadsItsInputWithoutOpeningItForWriting) {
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

TEST_F(Cli, NewOutputTakesTheUsualModeLessTheUmask) {
    put(work() / "in", data(100));
    EXPECT_EQ(tromvel({"in", "out"}, [] { umask(027); }).status, 0);
    EXPECT_EQ(fs::status(work() / "out").permissions(), fs::perms(0640));
}

// Two fresh tmpfs mounts give their first files the same inode number: a file on one is not
// the input on the other. Mounting wants a mount namespace of its own, so a child does it all
// and says how it went in its exit status.
TEST_F(Cli, SameInodeOnAnotherFileSystemIsAnotherFile) {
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

TEST_F(Cli, StatusHoldsWithStandardStreamsClosed) {
    put(work() / "in", data());
    const auto close_stderr = [] { close(STDERR_FILENO); };
    EXPECT_EQ(tromvel({}, close_stderr).status, 2);
    EXPECT_EQ(tromvel({"missing"}, close_stderr).status, 1);
    EXPECT_EQ(tromvel({"in", "/dev/full"}, close_stderr).status, 3);
    EXPECT_EQ(tromvel({"in", "out"}, [] { close(STDOUT_FILENO); }).status, 0);
    EXPECT_EQ(contents(work() / "out"), tromvel::test::stream_of(contents(work() / "in")));
}

TEST_F(Cli, WritesToADeviceAsItIs) {
    const Result run = tromvel({"/dev/null", "/dev/null"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// A sparse input past 4 GiB, zeros but for a few bytes about the 2 GiB and 4 GiB marks, and its
// stream through a pipe, checked as it comes rather than stored.
TEST_F(Cli, ConvertsAnInputLargerThan4GiB) {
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

TEST_F(Cli, TerminalGetsTheStreamByteForByteAndKeepsItsSettings) {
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

TEST_F(Cli, TerminalHeldByXoffWaitsForXon) {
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

TEST_F(Cli, TerminalHangingUpIsAFailedWrite) {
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
