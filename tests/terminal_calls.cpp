// SPDX-License-Identifier: MIT
// Loaded into the command with LD_PRELOAD: for each call that changes, drains or closes a
// terminal, a line in the file that TROMVEL_CALL_LOG names. Standard I/O writes through the C
// library's internal calls, which no library can take the place of, so each line says instead
// how many bytes the process had written by then.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

template <typename Function>
Function next(Function, const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The bytes that write system calls have taken from this process, less the log's own.
long long written(int log) {
    std::array<char, 512> io{};
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : read(fd, io.data(), io.size() - 1);
    if (fd >= 0) {
        close(fd);
    }
    struct stat logged {};
    const char* const wchar = got > 0 ? std::strstr(io.data(), "wchar: ") : nullptr;
    if (wchar == nullptr || fstat(log, &logged) != 0) {
        return -1;
    }
    return std::strtoll(wchar + 7, nullptr, 10) - logged.st_size;
}

void note(int fd, const char* call) {
    const char* const path = std::getenv("TROMVEL_CALL_LOG");
    if (path == nullptr || isatty(fd) == 0) {
        return;
    }
    const int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        return;
    }
    std::array<char, 64> line{};
    const int size = std::snprintf(line.data(), line.size(), "%s %lld\n", call, written(log));
    // A note lost would read as a call not made: the run had better end at once.
    if ((size > 0 && write(log, line.data(), static_cast<std::size_t>(size)) != size) ||
        close(log) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" {

// With TROMVEL_KEEP_ECHO set, the terminal keeps its echo as it is, whatever it is told.
int tcsetattr(int fd, int action, const termios* settings) noexcept {
    note(fd, (settings->c_oflag & OPOST) != 0 ? "tcsetattr opost" : "tcsetattr -opost");
    termios given = *settings;
    termios now{};
    if (std::getenv("TROMVEL_KEEP_ECHO") != nullptr && tcgetattr(fd, &now) == 0) {
        given.c_lflag = (given.c_lflag & ~tcflag_t{ECHO}) | (now.c_lflag & ECHO);
    }
    return next(&tcsetattr, "tcsetattr")(fd, action, &given);
}

int tcdrain(int fd) {
    note(fd, "tcdrain");
    return next(&tcdrain, "tcdrain")(fd);
}

int fclose(std::FILE* stream) {
    note(fileno(stream), "fclose");
    return next(&fclose, "fclose")(stream);
}

} // extern "C"
