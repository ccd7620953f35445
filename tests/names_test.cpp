// SPDX-License-Identifier: MIT
// Both built commands on names that are other than they look: one device under two nodes, a
// file or a link that another user planted in a shared folder, and the names of the process's
// own descriptors.
#include "command_test.hpp"
#include "reference.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tromvel::test;

std::string is_the_input(const std::string& output) {
    return "failed to open '" + output + "' for writing: it is the input file\n";
}

// A run whose output is its input under another name.
struct SameFile {
    const char* binary;
    std::string input;
    std::string output;
};

class Names : public CommandTest {
protected:
    Result run(const char* binary, const std::vector<std::string>& args,
               void (*before)() = nullptr) {
        return finish(start(binary, args, before));
    }
    // Each command in turn, in a fresh folder with `in` and its stream `s.zqs` that `prepare`
    // adds to, into `output`, run after `before`: `check` gets the run and what it is to write.
    template <typename Prepare, typename Check>
    void run_each(const std::string& output, void (*before)(), Prepare prepare, Check check) {
        const std::string input = data(1000);
        for (const char* binary : {TROMVEL_BINARY, UNTROMVEL_BINARY}) {
            SCOPED_TRACE(binary);
            reset();
            put(work() / "in", input);
            put(work() / "s.zqs", stream_of(input));
            prepare();
            const bool sends = binary == std::string(TROMVEL_BINARY);
            const Result ran = run(binary, {sends ? "in" : "s.zqs", output}, before);
            fs::permissions(work(), fs::perms(0755));
            check(ran, sends ? stream_of(input) : input);
        }
    }
    // untromvel from a damaged stream, or ended by a signal, into a file given open with `flags`
    // and "header\n" in it.
    void cut_back(bool signalled, int flags, const std::string& damaged);
    // Each refused, as its input.
    void expect_refused(const std::vector<SameFile>& cases) {
        for (const SameFile& c : cases) {
            SCOPED_TRACE(std::string(c.binary) + " " + c.input + " " + c.output);
            const Result refused = run(c.binary, {c.input, c.output});
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err, is_the_input(c.output));
        }
    }
};

std::string cannot_open(const std::string& output) {
    return "failed to open '" + output + "' for writing\n";
}

// A loop device over a file, for as long as it lives; path() is empty where none can be made.
class LoopDevice {
public:
    explicit LoopDevice(const fs::path& file) {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
        // Another program may take the free one first.
        for (int tries = 0; control >= 0 && backing >= 0 && fd_ < 0 && tries < 10; ++tries) {
            const int free = ioctl(control, LOOP_CTL_GET_FREE);
            if (free < 0) {
                break;
            }
            const std::string path = "/dev/loop" + std::to_string(free);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && ioctl(fd, LOOP_SET_FD, backing) == 0) {
                fd_ = fd;
                path_ = path;
            } else if (fd >= 0) {
                close(fd);
            }
        }
        for (const int fd : {control, backing}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() {
        if (fd_ >= 0) {
            ioctl(fd_, LOOP_CLR_FD, 0);
            close(fd_);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// A second node of the device that `path` is, at `node`: false where none can be made.
bool second_node(const std::string& path, const fs::path& node) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 &&
           mknod(node.c_str(), status.st_mode & (S_IFMT | 0600), status.st_rdev) == 0;
}

// One character device under any of its nodes is the input, as a regular file is under any of
// its names: neither command writes it. (One terminal may be both, a line both ways.)
TEST_F(Names, ADeviceUnderAnyOfItsNodesIsTheInput) {
    if (!second_node("/dev/null", work() / "null")) {
        GTEST_SKIP() << "no second node of /dev/null can be made here (it needs root)";
    }
    expect_refused({
        {TROMVEL_BINARY, "/dev/null", "null"},
        {TROMVEL_BINARY, "null", "/dev/null"},
        {TROMVEL_BINARY, "/dev/null", "/dev/null"},
        {UNTROMVEL_BINARY, "/dev/null", "null"},
        {UNTROMVEL_BINARY, "null", "/dev/null"},
    });
    EXPECT_EQ(files(), (std::set<std::string>{"null"}));
}

// A disk under another node of it is the input: written, it would be overwritten as it is read.
TEST_F(Names, ADiskUnderAnotherNodeIsTheInput) {
    const std::string disk = stream_of(data(60000)) + std::string(4096, '\0');
    put(work() / "backing", disk);
    {
        const LoopDevice loop(work() / "backing");
        if (loop.path().empty() || !second_node(loop.path(), work() / "disk")) {
            GTEST_SKIP() << "no loop device, or no second node of it, can be made here (it needs "
                            "root)";
        }
        expect_refused({
            {TROMVEL_BINARY, loop.path(), "disk"},
            {TROMVEL_BINARY, "disk", loop.path()},
            {UNTROMVEL_BINARY, loop.path(), "disk"},
            {UNTROMVEL_BINARY, "disk", "disk"},
        });
    }
    EXPECT_TRUE(contents(work() / "backing") == disk);
}

// As Linux's fs.protected_regular has it, which a run's rename would bypass: in a sticky folder
// that anyone may write (/tmp), a file that is neither the user's nor the folder owner's may have
// been planted there for the run to write, keeping its bytes within the planter's reach. Not
// even root writes it.
TEST_F(Names, AFilePlantedInASharedFolderIsNotWritten) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's file needs the test to run as root";
    }
    struct Case {
        const char* what;
        uid_t owner; // of the output; the folder is root's
        fs::perms folder;
        void (*user)(); // the run's, root where null
        bool refused;
    };
    const Case cases[] = {
        {"root, another user's file", 65534, fs::perms(01777), nullptr, true},
        {"a user, another user's file", 65534, fs::perms(01777), as_another_nobody, true},
        {"root, its own file", 0, fs::perms(01777), nullptr, false},
        {"a user, its own file", 65534, fs::perms(01777), as_nobody, false},
        {"a user, the folder owner's file", 0, fs::perms(01777), as_nobody, false},
        {"root, another user's file in a folder not everyone may write", 65534, fs::perms(01775),
         nullptr, false},
        {"root, another user's file in a folder that is not sticky", 65534, fs::perms(0777),
         nullptr, false},
    };
    const std::string old = "the planter's file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plant = [this, &c, &old] {
            put(work() / "out", old);
            ASSERT_EQ(chown((work() / "out").c_str(), c.owner, c.owner), 0);
            fs::permissions(work() / "out", fs::perms(0666));
            fs::permissions(work(), c.folder);
        };
        run_each("out", c.user, plant,
                 [this, &c, &old](const Result& ran, const std::string& whole) {
                     if (ran.status == 125) {
                         GTEST_SKIP() << "the test cannot run the command as another user";
                     }
                     EXPECT_EQ(ran.status, c.refused ? 1 : 0) << ran.err;
                     EXPECT_EQ(ran.err, c.refused ? cannot_open("out") : "");
                     EXPECT_TRUE(contents(work() / "out") == (c.refused ? old : whole));
                     EXPECT_EQ(files(), (std::set<std::string>{"in", "out", "s.zqs"}));
                 });
    }
}

// The rule for a last link holds for every link the run follows to its output, a folder's as
// well: in a sticky folder that anyone may write, another user's link is not followed, wherever
// it stands in the path or in what a link leads to.
TEST_F(Names, AnotherUsersLinkToAFolderInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs the test to run as root";
    }
    struct Case {
        const char* what;
        std::string output;
        bool refused;
    };
    // planted: another user's link to dir; mine: the user's link to planted; own: the user's
    // link to dir; back: the user's link that leads up and back down into dir.
    const Case cases[] = {
        {"another user's link", "planted/out", true},
        {"the user's link to another user's link", "mine/out", true},
        {"another user's link after a folder", "dir/../planted/out", true},
        {"the user's own link", "own/out", false},
        {"a link out of the folder and back", "back/out", false},
        {"a link of /proc, left to the system", "/proc/self/cwd/dir/out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<std::string> before;
        const auto plant = [this, &before] {
            fs::create_directory(work() / "dir");
            fs::create_symlink("dir", work() / "planted");
            ASSERT_EQ(lchown((work() / "planted").c_str(), 65534, 65534), 0);
            fs::create_symlink("planted", work() / "mine");
            fs::create_symlink("dir", work() / "own");
            fs::create_symlink("../" + work().filename().string() + "/dir", work() / "back");
            before = files();
            fs::permissions(work(), fs::perms(01777));
        };
        run_each(c.output, nullptr, plant,
                 [this, &c, &before](const Result& ran, const std::string& whole) {
                     EXPECT_EQ(ran.status, c.refused ? 1 : 0) << ran.err;
                     EXPECT_EQ(ran.err, c.refused ? cannot_open(c.output) : "");
                     if (c.refused) {
                         EXPECT_EQ(files(), before);
                     } else {
                         EXPECT_TRUE(contents(work() / "dir/out") == whole);
                     }
                 });
    }
}

// A descriptor that the test gives the command as `GIVEN`, and as its standard output.
constexpr int GIVEN = 7;
int given = -1;
void given_as_stdout() {
    if (dup2(given, STDOUT_FILENO) < 0 || dup2(given, GIVEN) < 0) {
        _exit(125);
    }
}
void given_as_stdin() {
    if (dup2(given, STDIN_FILENO) < 0) {
        _exit(125);
    }
}

// A name of one of the process's own descriptors is that descriptor, where it stands and in its
// mode, as a shell has it: `{ echo header; tromvel a /dev/stdout; tromvel b /dev/stdout; } > f`
// keeps all three, and `>> log` appends. Opened anew, the file would be emptied.
TEST_F(Names, AnOwnDescriptorIsWrittenWhereItStands) {
    struct Case {
        const char* name;
        int flags; // how the test opens the file it gives
    };
    const Case cases[] = {
        {"/dev/stdout", O_WRONLY},
        {"/dev/fd/1", O_WRONLY},
        {"/proc/self/fd/1", O_RDWR},
        {"/dev/fd/7", O_WRONLY},
        {"/dev/stdout", O_WRONLY | O_APPEND},
    };
    const std::string a = data(70000);
    const std::string b = data(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ((c.flags & O_APPEND) != 0 ? ", appending" : ""));
        reset();
        put(work() / "a", a);
        put(work() / "a.zqs", stream_of(a));
        put(work() / "b", b);
        put(work() / "both", "header\n");
        given = open((work() / "both").c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(given, 0);
        // Appending, the descriptor's offset is no matter; else it is where the run writes.
        ASSERT_EQ(lseek(given, (c.flags & O_APPEND) != 0 ? 0 : 7, SEEK_SET),
                  (c.flags & O_APPEND) != 0 ? 0 : 7);
        const Result first = run(TROMVEL_BINARY, {"a", c.name}, given_as_stdout);
        const Result second = run(UNTROMVEL_BINARY, {"a.zqs", c.name}, given_as_stdout);
        const Result third = run(TROMVEL_BINARY, {"b", c.name}, given_as_stdout);
        close(given);
        for (const Result& ran : {first, second, third}) {
            EXPECT_EQ(ran.status, 0) << ran.err;
        }
        EXPECT_TRUE(contents(work() / "both") == "header\n" + stream_of(a) + a + stream_of(b));
    }
}

// A failed untromvel, or one ended by a signal, cuts a file given as a descriptor back to where it
// stood, and leaves the descriptor there: what the shell writes next follows what came before.
TEST_F(Names, AFailedRunCutsAnOwnDescriptorBack) {
    std::string damaged = stream_of(data(600000));
    damaged[500000] = '\x13';
    for (const bool signalled : {false, true}) {
        for (const int flags : {O_WRONLY, O_WRONLY | O_APPEND}) {
            SCOPED_TRACE(signalled ? "ended by SIGTERM" : "damaged");
            SCOPED_TRACE(flags == O_WRONLY ? "written" : "appended to");
            cut_back(signalled, flags, damaged);
        }
    }
}

void Names::cut_back(bool signalled, int flags, const std::string& damaged) {
    {
        reset();
        put(work() / "both", "header\n");
        given = open((work() / "both").c_str(), flags | O_CLOEXEC);
        ASSERT_GE(given, 0);
        // Appending, the file's end is where it stands, wherever its offset.
        const off_t at = (flags & O_APPEND) != 0 ? 0 : 7;
        ASSERT_EQ(lseek(given, at, SEEK_SET), at);
        Result ran{};
        if (signalled) {
            ASSERT_EQ(mkfifo((work() / "s.zqs").c_str(), 0600), 0);
            const pid_t pid = start(UNTROMVEL_BINARY, {"s.zqs", "/dev/stdout"}, [] {
                default_ending_signals();
                given_as_stdout();
            });
            int in = -1;
            while (in < 0 && !has_ended(pid)) {
                in = open((work() / "s.zqs").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                usleep(in < 0 ? 1000 : 0);
            }
            // Much more than the run's buffers, and no trailer: it waits for more with some
            // written.
            const std::string part = damaged.substr(0, 400000);
            const bool fed =
                in >= 0 && fcntl(in, F_SETFL, 0) == 0 &&
                write(in, part.data(), part.size()) == static_cast<ssize_t>(part.size());
            while (fed && fs::file_size(work() / "both") == 7 && !has_ended(pid)) {
                usleep(1000);
            }
            kill(pid, SIGTERM);
            if (in >= 0) {
                close(in);
            }
            ran = finish(pid);
            ASSERT_TRUE(fed);
            EXPECT_EQ(ran.signal, SIGTERM);
        } else {
            put(work() / "s.zqs", damaged);
            ran = run(UNTROMVEL_BINARY, {"s.zqs", "/dev/stdout"}, given_as_stdout);
            EXPECT_EQ(ran.status, 4);
        }
        EXPECT_EQ(write(given, "more\n", 5), 5);
        close(given);
        EXPECT_EQ(contents(work() / "both"), "header\nmore\n");
    }
}

// Standard streams that are sockets (inetd, socat) are used as they are: a socket cannot be
// opened by name.
TEST_F(Names, SocketsAsStandardStreams) {
    const std::string input = data(5000);
    put(work() / "in", input);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    given = ends[1];
    const Result sent = run(TROMVEL_BINARY, {"in", "/dev/stdout"}, given_as_stdout);
    shutdown(ends[1], SHUT_WR);
    given = ends[0];
    const Result received = run(UNTROMVEL_BINARY, {"/dev/stdin", "out"}, given_as_stdin);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_TRUE(contents(work() / "out") == input);
}

// A descriptor is not its file's input either, and is used only in its own mode.
TEST_F(Names, AnOwnDescriptorIsRefusedAsTheInputOrInTheWrongMode) {
    const std::string input = data(1000);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int flags; // how the file `in` is given as standard output, and input
        std::string err;
    };
    const Case cases[] = {
        {"the input appended to",
         {"in", "/dev/stdout"},
         O_WRONLY | O_APPEND,
         is_the_input("/dev/stdout")},
        {"both ends the one file",
         {"/dev/stdin", "/dev/stdout"},
         O_RDWR,
         is_the_input("/dev/stdout")},
        {"an output open only to read",
         {"/dev/null", "/dev/stdout"},
         O_RDONLY,
         cannot_open("/dev/stdout")},
        {"an input open only to write",
         {"/dev/stdin", "out"},
         O_WRONLY,
         "failed to open '/dev/stdin' for reading\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        put(work() / "in", input);
        given = open((work() / "in").c_str(), c.flags | O_CLOEXEC);
        ASSERT_GE(given, 0);
        const Result ran = run(TROMVEL_BINARY, c.args, [] {
            given_as_stdout();
            given_as_stdin();
        });
        close(given);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, c.err);
        EXPECT_TRUE(contents(work() / "in") == input);
        EXPECT_EQ(files(), (std::set<std::string>{"in"}));
    }
}

} // namespace
