// Runs the built command in a fresh folder and checks its status, what it printed and what it left.
#include "reference.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

// A relative path of exactly `size` bytes, through as many folders as a name component needs.
std::string long_path(std::size_t size) {
    std::string path;
    while (size - path.size() > 255) {
        path += std::string(200, 'd') + '/';
    }
    return path + std::string(size - path.size(), 'f');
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
        const fs::path stdin_path = root_ / "stdin";
        const fs::path out_path = root_ / "stdout";
        const fs::path err_path = root_ / "stderr";
        put(stdin_path, "offered on standard input, never to be read\n");
        // A name of its own, so that a message taking it from argv would show.
        std::vector<const char*> argv{"not-tromvel"};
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
            execv(TROMVEL_BINARY, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(out_path),
                contents(err_path)};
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
    for (const std::size_t size : {std::size_t{2043}, std::size_t{3000}}) {
        SCOPED_TRACE(size);
        reset();
        const std::string input_path = long_path(size);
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
    put(work() / "in", data(1 << 20));
    const Result run = tromvel({"in", "out"}, [] {
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "failed to write 'out'\n");
    EXPECT_EQ(fs::file_size(work() / "out"), 100000U);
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

} // namespace
