// SPDX-License-Identifier: MIT
// Loaded into the command with LD_PRELOAD: a file system that makes no unnamed files
// (O_TMPFILE), as some do not, so that the command must make its new file under a name.
// Both opening calls are defined here as the C library has them, neither as an inline check
// nor the one under the other's name.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

using Open = int (*)(int, const char*, int, ...);

int open_named(const char* name, int folder, const char* path, int flags, mode_t mode) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return reinterpret_cast<Open>(dlsym(RTLD_NEXT, name))(folder, path, flags, mode);
}

mode_t mode_of(int flags, va_list more) {
    return (flags & O_CREAT) != 0
#ifdef O_TMPFILE
                   || (flags & O_TMPFILE) == O_TMPFILE
#endif
               ? va_arg(more, mode_t)
               : 0;
}

} // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    const mode_t mode = mode_of(flags, more);
    va_end(more);
    return open_named("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    const mode_t mode = mode_of(flags, more);
    va_end(more);
    return open_named("openat64", folder, path, flags, mode);
}

} // extern "C"
