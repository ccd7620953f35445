// SPDX-License-Identifier: MIT
// Where an output's path leads, and what the system's own rules let be done there.
#include "platform/hidden_name.hpp"
#include "platform/primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace tromvel {
namespace {

// The descriptor that `path` names as a shell knows them (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N), or -1. Opened by name, such a file would be opened anew: at its
// start, emptied, without O_APPEND, and not at all where it is a socket.
int own_descriptor(const char* path) noexcept {
    constexpr const char* STANDARD[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd) {
        if (std::strcmp(path, STANDARD[fd]) == 0) {
            return fd;
        }
    }
    for (const char* const folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t size = std::strlen(folder);
        if (std::strncmp(path, folder, size) != 0) {
            continue;
        }
        // As the kernel names them: decimal, without leading zeros.
        const char* digit = path + size;
        if (*digit == '\0' || (*digit == '0' && digit[1] != '\0')) {
            return -1;
        }
        int fd = 0;
        for (; *digit >= '0' && *digit <= '9'; ++digit) {
            const int value = *digit - '0';
            if (fd > (INT_MAX - value) / 10) {
                return -1;
            }
            fd = fd * 10 + value;
        }
        return *digit == '\0' ? fd : -1;
    }
    return -1;
}

// A copy of the open descriptor `fd`, where it stands and in its mode, if that mode lets it be
// used for `access` (O_RDONLY or O_WRONLY); else -1.
int reuse_descriptor(int fd, int access) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_ACCMODE) != O_RDWR && (flags & O_ACCMODE) != access)) {
        return -1;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// As many as the kernel follows in one path.
constexpr int LINK_HOPS = 40;

// A folder is opened only to work in: that needs no permission to read it.
#ifdef O_PATH
constexpr int FOLDER_ONLY = O_PATH;
#else
constexpr int FOLDER_ONLY = O_RDONLY;
#endif

// Where a path leads: its last component's folder, open, and the name in it. Every symbolic
// link on the way is followed here, one at a time, folders' links as well as the last one, so
// that each is checked and the file written is the one the last link leads to; those of /proc
// lead to open files rather than to names, and are left to the kernel.
struct Walked {
    int folder; // -1: the path leads nowhere that could be opened, or through a link refused
    std::array<char, NAME_MAX + 1> name;
    struct stat status; // of the name itself, a link not followed
    bool exists;
};

bool is_proc(int folder) noexcept {
#ifdef __linux__
    constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
    struct statfs system {};
    return ::fstatfs(folder, &system) == 0 &&
           static_cast<unsigned long>(system.f_type) == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// As Linux's fs.protected_symlinks and fs.protected_regular have it: in a sticky folder that
// anyone may write (/tmp), only what is the user's own or the folder owner's is trusted, a link
// to be followed or a file to be written, so that no one can plant one there that leads the
// run to write another user's file, or that keeps the run's bytes within the planter's reach.
// `folder` AT_FDCWD: the root, as find_place looks names up there.
bool trusted(int folder, const struct stat& file) noexcept {
    struct stat status {};
    if ((folder == AT_FDCWD ? ::stat("/", &status) : ::fstat(folder, &status)) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || file.st_uid == ::geteuid() || file.st_uid == status.st_uid;
}

// A folder opened in `folder` (AT_FDCWD: the working one), and `folder` closed: -1 if it
// cannot be. `follow` leaves a link of /proc to the kernel; no other link is followed here.
int enter(int folder, const char* name, bool follow) noexcept {
    const int next =
        ::openat(folder, name, FOLDER_ONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (folder != AT_FDCWD) {
        ::close(folder);
    }
    return next;
}

// Copies `path` into `rest`: false if it does not fit.
bool copy_path(const char* path, std::array<char, PATH_MAX>& rest) noexcept {
    const std::size_t size = ::strnlen(path, rest.size());
    if (size == rest.size()) {
        return false;
    }
    std::memcpy(rest.data(), path, size + 1);
    return true;
}

// Follows the link `name` in `folder`, which stands in `rest` up to `end`: its target, with what
// followed the link, becomes `rest`, walked from a folder or the root as the target begins.
// False if it may not be followed, or does not fit.
bool follow_link(int& folder, bool& root, int& hops, const struct stat& status, const char* name,
                 std::size_t end, std::array<char, PATH_MAX>& rest) noexcept {
    if (++hops > LINK_HOPS || !trusted(folder, status)) {
        return false;
    }
    std::array<char, PATH_MAX> link;
    const ssize_t got = ::readlinkat(folder, name, link.data(), link.size());
    const std::size_t tail = std::strlen(rest.data() + end);
    if (got <= 0 || static_cast<std::size_t>(got) + tail >= link.size()) {
        return false;
    }
    std::memcpy(link.data() + got, rest.data() + end, tail + 1);
    std::memcpy(rest.data(), link.data(), static_cast<std::size_t>(got) + tail + 1);
    if (rest[0] == '/' && !root) {
        ::close(folder);
        folder = AT_FDCWD;
        root = true;
    }
    return true;
}

Walked find_place(const char* path) noexcept {
    Walked place{-1, {}, {}, false};
    // What is left to walk, from `at`; a link's target takes the place of the link.
    std::array<char, PATH_MAX> rest;
    if (!copy_path(path, rest)) {
        return place;
    }
    // In the root, names are looked up whole ("/dev"), never in a descriptor of "/": so an
    // emulator that maps absolute paths to another root (qemu's -L) maps them as it does any.
    bool root = rest[0] == '/';
    std::array<char, NAME_MAX + 2> rooted{'/'};
    int folder = root ? AT_FDCWD : enter(AT_FDCWD, ".", false);
    std::size_t at = 0;
    for (int hops = 0; root || folder >= 0;) {
        while (rest[at] == '/') {
            ++at;
        }
        const std::size_t end = at + std::strcspn(rest.data() + at, "/");
        std::size_t next = end;
        while (rest[next] == '/') {
            ++next;
        }
        const bool last = rest[next] == '\0';
        // A name too long to be one, or a path that ends in a slash, names no file.
        if (end == at || end - at >= place.name.size() || (last && next != end)) {
            break;
        }
        std::memcpy(place.name.data(), rest.data() + at, end - at);
        place.name[end - at] = '\0';
        std::memcpy(rooted.data() + 1, place.name.data(), end - at + 1);
        const char* const name = root ? rooted.data() : place.name.data();
        if (::fstatat(folder, name, &place.status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT) {
                place.folder = root ? enter(AT_FDCWD, "/", false) : folder;
                return place;
            }
            break;
        }
        const bool proc = !root && is_proc(folder);
        if (S_ISLNK(place.status.st_mode) && !proc) {
            if (!follow_link(folder, root, hops, place.status, name, end, rest)) {
                break;
            }
            at = 0;
            continue;
        }
        if (last) {
            place.folder = root ? enter(AT_FDCWD, "/", false) : folder;
            place.exists = true;
            return place;
        }
        folder = enter(folder, name, proc);
        root = false;
        at = end;
    }
    if (folder >= 0) {
        ::close(folder);
    }
    return place;
}

// A folder on /dev's own file system: where /dev is a mount of its own, a file that the kernel
// did not make there stands for a device that is missing, and would stand in its way once it
// appears.
bool in_dev(int folder) noexcept {
    struct stat here {};
    struct stat dev {};
    struct stat root {};
    return ::fstat(folder, &here) == 0 && ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 &&
           dev.st_dev != root.st_dev && here.st_dev == dev.st_dev;
}

// A folder marked append-only takes new names but lets none go: a new file there could
// neither take the output's name nor be removed. Where its flags cannot be read, the rename
// tells.
bool appends_only(int folder) noexcept {
#ifdef FS_IOC_GETFLAGS
    // The folder as place holds it may be open only to be named, which takes no ioctl.
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool appends = readable >= 0 && ::ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (static_cast<unsigned>(flags) & FS_APPEND_FL) != 0;
    if (readable >= 0) {
        ::close(readable);
    }
    return appends;
#else
    (void)folder;
    return false;
#endif
}

// In a sticky folder (/tmp), only the owner of a file, or of the folder, may rename over it.
bool may_rename_over(int folder, const struct stat& file) noexcept {
    struct stat status {};
    const uid_t user = ::geteuid();
    return ::fstat(folder, &status) == 0 && ((status.st_mode & S_ISVTX) == 0 || user == 0 ||
                                             file.st_uid == user || status.st_uid == user);
}

} // namespace

int open_path(const char* path, int access, int flags) noexcept {
    const int own = own_descriptor(path);
    if (own >= 0) {
        return reuse_descriptor(own, access);
    }
    return ::open(path, access | flags);
}

Found System::find_output(const char* path, Writing /*writing*/, NativePlace& place,
                          NativeLooked& looked, int& given) noexcept {
    const int own = own_descriptor(path);
    if (own >= 0) {
        given = reuse_descriptor(own, O_WRONLY);
        return Found::given;
    }
    const Walked walked = find_place(path);
    if (walked.folder < 0) {
        return Found::nowhere;
    }
    place.folder = walked.folder;
    place.name = walked.name;
    looked = {
        walked.exists, walked.exists && S_ISREG(walked.status.st_mode), {walked.status, false}};
    return Found::named;
}

bool System::may_write(const NativePlace& place, const NativeLooked& looked,
                       Writing writing) noexcept {
    return !(!looked.exists && in_dev(place.folder)) &&
           // A file planted for the run to write, as the folder's links may be.
           !(looked.regular && !trusted(place.folder, looked.identity.status)) &&
           // An existing output that the user may not write is not replaced either.
           !(looked.regular && writing == Writing::replace &&
             ::faccessat(place.folder, place.name.data(), W_OK, AT_EACCESS) != 0);
}

// A folder that lets no name go takes a missing output as an unnamed file, linked under the
// output's name once whole, and an existing one in place.
Rule System::replacing_rule(const NativePlace& place, const NativeLooked& looked) noexcept {
    if (appends_only(place.folder)) {
        return looked.exists ? Rule::in_place : Rule::link;
    }
    return !looked.regular || may_rename_over(place.folder, looked.identity.status)
               ? Rule::rename
               : Rule::in_place;
}

// The kernel follows what is left to follow: a link of /proc.
int System::open_named(NativePlace& place, const NativeLooked& looked) noexcept {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY |
                      (looked.exists && S_ISLNK(looked.identity.status.st_mode) ? 0 : O_NOFOLLOW) |
                      (looked.exists ? 0 : O_CREAT);
    const int fd = ::openat(place.folder, place.name.data(), flags, 0666);
    close_place(place);
    return fd;
}

void System::close_place(NativePlace& place) noexcept {
    if (place.folder >= 0) {
        ::close(place.folder);
    }
    place.folder = -1;
}

NamePart<char> System::hidden_part(NativePlace& place) noexcept {
    return {{place.name.data(), ::strnlen(place.name.data(), place.name.size())},
            place.hidden.data(),
            place.hidden.size()};
}

std::size_t System::name_keep(std::string_view base, std::size_t most) noexcept {
    return std::min(base.size(), most);
}

std::uint64_t System::name_seed() noexcept {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(::getpid()) << 32U) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20U);
}

} // namespace tromvel
