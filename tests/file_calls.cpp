// SPDX-License-Identifier: MIT
// Loaded into the command with LD_PRELOAD: for each call that puts a file's bytes on the disk or
// gives a file a name, a line in the file that TROMVEL_CALL_LOG names, in the order made.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

template <typename Function>
Function next(Function, const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void note(const char* call) {
    const char* const path = std::getenv("TROMVEL_CALL_LOG");
    if (path == nullptr) {
        return;
    }
    const int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::size_t size = std::strlen(call);
    // A note lost would read as a call not made: the run had better end at once.
    if (log < 0 || write(log, call, size) != static_cast<ssize_t>(size) ||
        write(log, "\n", 1) != 1 || close(log) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" {

int fdatasync(int fd) {
    note("fdatasync");
    return next(&fdatasync, "fdatasync")(fd);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) noexcept {
    note("linkat");
    return next(&linkat, "linkat")(from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    note("renameat");
    return next(&renameat, "renameat")(from_folder, from, to_folder, to);
}

} // extern "C"
