// SPDX-License-Identifier: MIT
// What the command-line tests share: a fresh folder to run a built command in, its status, what
// it printed and what it left, and a pseudo-terminal to stand for a serial port.
#pragma once

#include "reference.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tromvel::test {

namespace fs = std::filesystem;

struct Result {
    int status; // -1 if a signal ended the command
    std::string out;
    std::string err;
    int signal; // the signal that ended it, or 0
};

inline std::string contents(const fs::path& path) {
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

inline void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

// `count` nested folders with names of 200 bytes, as a relative path that ends in a slash.
inline std::string folders(std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += std::string(200, 'd') + '/';
    }
    return path;
}

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Before a command starts: every signal as a shell leaves it, whatever the test runner did with
// it, and no core dump from those whose default action makes one. Async-signal-safe.
inline void default_ending_signals() {
    for (int ending = 1; ending < NSIG; ++ending) {
        if (ending != SIGKILL && ending != SIGSTOP) {
            signal(ending, SIG_DFL);
        }
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// Before a command starts: files limited to 100000 bytes, with SIGXFSZ ignored, so that a write
// past the limit fails; or at its default, as `ulimit -f` leaves it, so that it ends the run.
inline void small_files() {
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
}
inline void small_files_as_a_shell_has_them() {
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);
}

// Before a command starts: run as another user than the test's (nobody), where the test is
// root; exits with 125 where that cannot be.
inline void as_nobody() {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(125);
    }
}

// Before a command starts: run as yet another user, who owns nothing of the test's.
inline void as_another_nobody() {
    if (setgroups(0, nullptr) != 0 || setgid(65533) != 0 || setuid(65533) != 0) {
        _exit(125);
    }
}

// Why a test of a signal handler that puts a terminal back cannot run here, or nullptr if it can.
inline const char* handlers_cannot_run() {
    return TROMVEL_HANDLERS_EMULATED != 0
               ? nullptr
               : "the emulator kills a program whose signal handler changes a terminal's settings";
}

// Whether the process `pid` has ended, leaving it to be waited for.
inline bool has_ended(pid_t pid) {
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == pid;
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
    termios settings() const {
        termios now{};
        EXPECT_EQ(tcgetattr(slave_, &now), 0);
        return now;
    }
    // Waits up to 10 s for a command to change the settings from `before`.
    bool changes_from(const termios& before) const {
        for (int tries = 0; tries < 1000; ++tries) {
            if (!same_settings(before, settings())) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    // Waits, for as long as the command `pid` runs, for it to turn output processing off, as
    // it does once it has opened the terminal as its output.
    bool output_processing_goes_off(pid_t pid) const {
        while ((settings().c_oflag & OPOST) != 0 && !has_ended(pid)) {
            usleep(10000);
        }
        return (settings().c_oflag & OPOST) == 0;
    }
    const std::string& path() const { return path_; }
    int slave() const { return slave_; }

    // Call before a receiving command starts; input_dropped() then tells when it has dropped
    // what the terminal held, after which what the far end sends is the stream's.
    bool watch_input_flush() const {
        int on = 1;
        return ioctl(master_, TIOCPKT, &on) == 0;
    }
    // Waits for the command `pid` to drop the terminal's input, for as long as it runs.
    bool input_dropped(pid_t pid) const {
        bool dropped = false;
        while (!dropped && !has_ended(pid)) {
            pollfd ready{master_, POLLIN, 0};
            std::array<char, 4096> packet;
            if (poll(&ready, 1, 100) == 1 && read(master_, packet.data(), packet.size()) > 0) {
                dropped = (packet[0] & TIOCPKT_FLUSHREAD) != 0;
            }
        }
        int off = 0;
        ioctl(master_, TIOCPKT, &off);
        return dropped;
    }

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
    // Sends `bytes` as a far end does that listens while it talks, for as long as the command
    // `pid` runs: returns what it heard meanwhile. (A far end that only talked could wait for
    // ever on a terminal that echoes, once nobody reads the echo.)
    std::string exchange(std::string_view bytes, pid_t pid) const {
        std::string heard;
        std::array<char, 65536> block;
        const int flags = fcntl(master_, F_GETFL);
        EXPECT_EQ(fcntl(master_, F_SETFL, flags | O_NONBLOCK), 0);
        while (!bytes.empty() && !has_ended(pid)) {
            pollfd ready{master_, POLLIN | POLLOUT, 0};
            if (poll(&ready, 1, 100) != 1) {
                continue;
            }
            if ((ready.revents & POLLIN) != 0) {
                const ssize_t n = read(master_, block.data(), block.size());
                heard.append(block.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            if ((ready.revents & POLLOUT) != 0) {
                const ssize_t n = write(master_, bytes.data(), bytes.size());
                bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
            }
        }
        EXPECT_EQ(fcntl(master_, F_SETFL, flags), 0);
        EXPECT_TRUE(bytes.empty()) << bytes.size() << " bytes left unsent";
        return heard;
    }
    // All that the terminal still has for the far end: what reaches it before a mark written
    // now, after whatever the terminal had queued.
    std::string rest() const {
        const std::string_view mark = "<mark>";
        std::string_view unsent = mark;
        std::string got;
        const int flags = fcntl(slave_, F_GETFL);
        EXPECT_EQ(fcntl(slave_, F_SETFL, flags | O_NONBLOCK), 0);
        while (!got.ends_with(mark)) {
            // Should the queue be full, the mark goes once some of it has been read.
            const ssize_t n = unsent.empty() ? 0 : write(slave_, unsent.data(), unsent.size());
            unsent.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
            const std::string more = receive(1);
            if (more.empty()) {
                ADD_FAILURE() << "the mark never came";
                break;
            }
            got += more;
        }
        EXPECT_EQ(fcntl(slave_, F_SETFL, flags), 0);
        return got.substr(0, got.size() - std::min(got.size(), mark.size()));
    }
    // How many bytes the far end has received and not yet read.
    std::size_t waiting() const {
        int count = 0;
        EXPECT_EQ(ioctl(master_, FIONREAD, &count), 0);
        return static_cast<std::size_t>(count);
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

// How many bytes the process `pid` has read so far, or -1 where the kernel does not tell.
inline long long bytes_read(pid_t pid) {
    const std::string io = contents("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Waits until the process `pid` has read `count` bytes, or has ended.
inline void wait_for_reads(pid_t pid, long long count) {
    while (bytes_read(pid) < count && !has_ended(pid)) {
        usleep(1000);
    }
}

// Whether the process `pid` sleeps, waiting for something to happen (such as room to write);
// true where the kernel does not tell, so that no test waits on it for ever.
inline bool asleep(pid_t pid) {
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") S") == 0;
}

class CommandTest : public testing::Test {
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

    // The command `binary` started, to run while the test does its part; finish() waits for it.
    // `before` runs in the child just before the command starts: async-signal-safe calls only.
    pid_t start(const char* binary, const std::vector<std::string>& args,
                void (*before)() = nullptr) {
        const fs::path stdin_path = root_ / "stdin";
        const fs::path out_path = root_ / "stdout";
        const fs::path err_path = root_ / "stderr";
        put(stdin_path, "offered on standard input, never to be read\n");
        // A name of its own, so that a message taking it from argv would show; an emulator
        // names the binary after its own words.
        std::vector<const char*> argv{TROMVEL_LAUNCHER "not-tromvel"};
        const char* const program = argv.size() > 1 ? argv[0] : binary;
        if (argv.size() > 1) {
            argv.back() = binary;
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
                contents(root_ / "stderr"), WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

    // Gives the run `pid` the bytes through the FIFO `fifo`: returns once it has taken all but
    // what the FIFO holds, with the FIFO's end open to write more, or -1 if the run ended first.
    int feed(pid_t pid, const std::string& bytes, const char* fifo = "in") {
        int in = -1;
        while (in < 0 && !has_ended(pid)) {
            in = open((work() / fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            usleep(in < 0 ? 1000 : 0);
        }
        // Should the run end first, the write fails rather than ending the test.
        const auto was = signal(SIGPIPE, SIG_IGN);
        if (in >= 0 && (fcntl(in, F_SETFL, 0) != 0 || write(in, bytes.data(), bytes.size()) !=
                                                          static_cast<ssize_t>(bytes.size()))) {
            close(in);
            in = -1;
        }
        signal(SIGPIPE, was);
        return in;
    }
    ino_t inode(const fs::path& path) const {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status.st_ino;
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

} // namespace tromvel::test
