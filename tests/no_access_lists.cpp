// SPDX-License-Identifier: MIT
// Loaded into the command with LD_PRELOAD: a file that takes no access control list, as when
// the file system is out of room for its attributes, so that the command must bound the new
// file's permissions another way.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace {

using SetAttribute = int (*)(int, const char*, const void*, size_t, int);

} // namespace

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
    if (std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = ENOSPC;
        return -1;
    }
    return reinterpret_cast<SetAttribute>(dlsym(RTLD_NEXT, "fsetxattr"))(fd, name, value, size,
                                                                         flags);
}
