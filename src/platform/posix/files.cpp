// SPDX-License-Identifier: MIT
#include "platform/hidden_name.hpp"
#include "platform/platform.hpp"
#include "platform/posix/signals.hpp"
#include "platform/primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string.h>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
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

} // namespace

// A terminal never becomes the controlling one: a hang-up is then a failed read or write, not a
// signal. A directory opens, but no read of it succeeds: it counts as an input that cannot be
// opened.
Input open_input(const char* path, bool receive, StreamBuffer& buffer) noexcept {
    Input input{};
    NativeInput& native = input.native;
    const int own = own_descriptor(path);
    const int fd =
        own >= 0 ? reuse_descriptor(own, O_RDONLY) : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return input;
    }
    if (::fstat(fd, &native.status) != 0 || S_ISDIR(native.status.st_mode)) {
        ::close(fd);
        return input;
    }
    if (receive && ::tcgetattr(fd, &native.saved) == 0) {
        if (!make_transparent(fd, native.saved, LineUse::receive)) {
            ::close(fd);
            return input;
        }
        native.terminal = true;
        native.line.fd = fd;
    }
    input.stream = ::fdopen(fd, "rb");
    if (input.stream == nullptr) {
        if (native.terminal) {
            (void)put_back(fd, native.saved);
        }
        ::close(fd);
        native.terminal = false;
        return input;
    }
    // Should the stream refuse the buffer, it keeps its own, which works as well, only slower.
    (void)std::setvbuf(input.stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
    return input;
}

bool is_line(const NativeInput& input) noexcept {
    return input.terminal;
}

void put_line_back(Input& input) noexcept {
    (void)put_back(::fileno(input.stream), input.native.saved);
    input.native.terminal = false;
}

namespace {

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
struct Place {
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

Place find_place(const char* path) noexcept {
    Place place{-1, {}, {}, false};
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
    const int open = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    const bool appends = open >= 0 && ::ioctl(open, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (static_cast<unsigned>(flags) & FS_APPEND_FL) != 0;
    if (open >= 0) {
        ::close(open);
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

// A name beside the output that nothing else uses, at this attempt.
void make_hidden_name(NativeOutput& output, unsigned attempt) noexcept {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t seed = (static_cast<std::uint64_t>(::getpid()) << 32U) ^
                               static_cast<std::uint64_t>(now.tv_nsec) ^
                               (static_cast<std::uint64_t>(now.tv_sec) << 20U);
    const std::size_t keep = std::min(::strnlen(output.name.data(), output.name.size()),
                                      output.hidden.size() - HIDDEN_EXTRA - 1);
    (void)write_hidden_name(std::string_view(output.name.data(), keep), seed, attempt,
                            output.hidden.data());
}

// Where the kernel names an open file, one opened with no name included.
std::array<char, 32> proc_path(int fd) noexcept {
    std::array<char, 32> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

void remove_hidden(NativeOutput& output) noexcept {
    const SignalsHeld held;
    if (output.hidden[0] != '\0') {
        (void)::unlinkat(output.folder, output.hidden.data(), 0);
        output.hidden[0] = '\0';
    }
    stop_taking_back_on_signal();
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#ifdef __linux__
// The access control list as Linux keeps it in an extended attribute: a version, then entries
// of a tag, permissions and an ID, little-endian.
constexpr const char* ACCESS_LIST = "system.posix_acl_access";
constexpr std::size_t LIST_HEADER = 4;
constexpr std::size_t LIST_ENTRY = 8;
constexpr unsigned OWNING_GROUP = 0x04;

// The permissions of the owning group's own entry in `list`, as mode bits; none if it has none.
mode_t owning_group_bits(const std::uint8_t* list, std::size_t size) noexcept {
    for (std::size_t at = LIST_HEADER; at + LIST_ENTRY <= size; at += LIST_ENTRY) {
        const unsigned tag = list[at] | (unsigned{list[at + 1]} << 8U);
        if (tag == OWNING_GROUP) {
            return (list[at + 2] & 07U) << 3U;
        }
    }
    return 0;
}
#endif

// Gives the new file `fd` the access control list of `old`, the output's file, exactly, and
// returns the permission bits it is to have: those of `old`, whose group bits are its list's
// mask where it has one. Where the list cannot be read or given, the group gets no more than
// the owning group's own entry allows, which the mask may exceed.
mode_t copy_access_list(const NativeOutput& output, const struct stat& old, int fd) noexcept {
    const mode_t mode = old.st_mode & 0777;
#ifdef __linux__
    std::array<std::uint8_t, 4096> list;
    ssize_t size = -1;
    int error = ENOENT; // the old file gone, or another in its place
    // Opened only to be named: reading its attributes needs no permission to read the file.
    const int file =
        ::openat(output.folder, output.name.data(), FOLDER_ONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (file >= 0 && ::fstat(file, &status) == 0 && same_file(status, old)) {
        size = ::getxattr(proc_path(file).data(), ACCESS_LIST, list.data(), list.size());
        error = errno;
    }
    if (file >= 0) {
        ::close(file);
    }
    if (size < 0 && (error == ENODATA || error == ENOTSUP)) {
        // No list, so none on the new file either, not even one its folder hands down; should
        // one stay, the group bits bound it as the old file's bound its group.
        (void)::fremovexattr(fd, ACCESS_LIST);
        return mode;
    }
    if (size >= 0 &&
        ::fsetxattr(fd, ACCESS_LIST, list.data(), static_cast<std::size_t>(size), 0) == 0) {
        return mode;
    }
    const mode_t group =
        size >= 0 ? owning_group_bits(list.data(), static_cast<std::size_t>(size)) : 0;
    return (mode & ~mode_t{070}) | (mode & group);
#else
    (void)output;
    (void)fd;
    return mode;
#endif
}

// A new file in `output.folder`, with the permission bits of `old` if there is one, else 0666
// less the umask: unnamed where the file system makes one and /proc can name it later, so that
// not even SIGKILL leaves it behind; else under a hidden name, which the signals remove. -1,
// with errno, if the folder takes no new file.
int create_new_file(NativeOutput& output, const struct stat* old) noexcept {
    int fd = -1;
    output.hidden[0] = '\0';
    // Never more open than the old output, not even until its bits are given exactly below.
    const mode_t mode = old != nullptr ? old->st_mode & 0777 : 0666;
#ifdef O_TMPFILE
    fd = ::openat(output.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    struct stat unnamed {};
    struct stat named {};
    if (fd >= 0 && (::fstat(fd, &unnamed) != 0 || ::stat(proc_path(fd).data(), &named) != 0 ||
                    named.st_ino != unnamed.st_ino || named.st_dev != unnamed.st_dev)) {
        ::close(fd);
        fd = -1;
    }
#endif
    for (unsigned attempt = 0; !output.link_only && fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
        make_hidden_name(output, attempt);
        const SignalsHeld held;
        fd = ::openat(output.folder, output.hidden.data(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            take_back_on_signal(output.folder, output.hidden.data());
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        output.hidden[0] = '\0';
        return -1;
    }
    if (old != nullptr) {
        // The owner and group too, where the user may give them. No set-ID bits: they were
        // given to other bytes.
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
            // The group alone where the owner cannot be given.
            if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
                [[maybe_unused]] const int grouped =
                    ::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
            }
        }
        if (::fchmod(fd, copy_access_list(output, *old, fd)) != 0) {
            remove_hidden(output);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The unnamed file gets a hidden name, which the signals remove from then on.
bool name_new_file(NativeOutput& output, int fd) noexcept {
    const std::array<char, 32> path = proc_path(fd);
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        make_hidden_name(output, attempt);
        const SignalsHeld held;
        if (::linkat(AT_FDCWD, path.data(), output.folder, output.hidden.data(),
                     AT_SYMLINK_FOLLOW) == 0) {
            take_back_on_signal(output.folder, output.hidden.data());
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    output.hidden[0] = '\0';
    return false;
}

// A new file's bytes must be on the disk before it takes the output's name. Handed to the disk
// every few MiB as they are written, they are there by the end, so that the run waits for the
// disk no longer than writing in place does, which leaves them all to the system at once; each
// write handing them over would cost more than it saves.
std::FILE* open_new_file(int fd) noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr off_t HAND_OVER = off_t{8} << 20U;
    const cookie_io_functions_t written_behind{
        nullptr,
        [](void* cookie, const char* bytes, std::size_t size) noexcept -> ssize_t {
            const int file = static_cast<int>(reinterpret_cast<std::uintptr_t>(cookie));
            std::size_t done = 0;
            while (done < size) {
                const ssize_t put = ::write(file, bytes + done, size - done);
                if (put < 0) {
                    return done > 0 ? static_cast<ssize_t>(done) : -1;
                }
                done += static_cast<std::size_t>(put);
            }
            const off_t end = ::lseek(file, 0, SEEK_CUR);
            if (end / HAND_OVER != (end - static_cast<off_t>(done)) / HAND_OVER) {
                (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            return static_cast<ssize_t>(done);
        },
        nullptr,
        [](void* cookie) noexcept {
            return ::close(static_cast<int>(reinterpret_cast<std::uintptr_t>(cookie)));
        },
    };
    // The descriptor itself is the cookie: it points to nothing.
    void* const cookie = reinterpret_cast<void*>( // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(fd));
    return ::fopencookie(cookie, "wb", written_behind);
#else
    return ::fdopen(fd, "wb");
#endif
}

// Whether writing `output` would write over what `input` reads: the same regular file, or the
// same disk or other device under any of its nodes. A terminal is a line both ways, what is
// sent never read back, so it may be both.
bool is_input(const struct stat& output, const Input& input) noexcept {
    const struct stat& from = input.native.status;
    if (S_ISREG(output.st_mode)) {
        return same_file(output, from);
    }
    const bool device = (S_ISBLK(output.st_mode) && S_ISBLK(from.st_mode)) ||
                        (S_ISCHR(output.st_mode) && S_ISCHR(from.st_mode) &&
                         (input.stream == nullptr || ::isatty(::fileno(input.stream)) == 0));
    return device && output.st_rdev == from.st_rdev;
}

// Sets up a regular file opened as `fd`, its `status`, to be written from where it is to stand
// (its start, opened by name; else where it was left open), and taken back should the run fail
// where it replaces: false if it is refused.
bool set_up_regular(int fd, const struct stat& status, bool by_name, const struct stat* looked_at,
                    Writing writing, NativeOutput& native) noexcept {
    // Another file than the one looked at, put in its place since.
    if (looked_at != nullptr && !same_file(status, *looked_at)) {
        return false;
    }
    if (by_name) {
        native.start = 0;
    } else if ((::fcntl(fd, F_GETFL) & O_APPEND) != 0) {
        native.start = status.st_size;
    } else {
        native.start = ::lseek(fd, 0, SEEK_CUR);
    }
    if (native.start < 0 || (by_name && ::ftruncate(fd, 0) != 0)) {
        return false;
    }
    if (writing == Writing::replace) {
        native.take_back = true;
        take_back_on_signal(fd, nullptr, native.start);
    }
    return true;
}

// The output open as `fd` (-1: it could not be opened) made ready to write. A regular file
// opened by name is emptied, and must be the file `looked_at`, if not null; one given as an
// open descriptor is written where it stands.
Output open_opened(int fd, bool by_name, const struct stat* looked_at, const Input& input,
                   Writing writing, StreamBuffer& buffer) noexcept {
    Output output{};
    NativeOutput& native = output.native;
    if (fd < 0) {
        return output;
    }
    const auto refuse = [&output, &native, fd](OutputRefused refused) {
        if (native.terminal) {
            (void)put_back(fd, native.saved);
        }
        if (native.take_back) {
            stop_taking_back_on_signal();
        }
        ::close(fd);
        output.refused = refused;
        native.terminal = false;
        native.take_back = false;
        return output;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return refuse(OutputRefused::cannot_open);
    }
    const NativeInput& from = input.native;
    const bool terminal = !S_ISREG(status.st_mode) && ::tcgetattr(fd, &native.saved) == 0;
    if (!terminal && is_input(status, input)) {
        return refuse(OutputRefused::is_input);
    }
    if (S_ISREG(status.st_mode)) {
        if (!set_up_regular(fd, status, by_name, looked_at, writing, native)) {
            return refuse(OutputRefused::cannot_open);
        }
    } else if (terminal) {
        const bool received_from = from.terminal && S_ISCHR(status.st_mode) &&
                                   S_ISCHR(from.status.st_mode) &&
                                   status.st_rdev == from.status.st_rdev;
        if (!make_transparent(fd, native.saved, LineUse::send,
                              received_from ? &from.saved : nullptr)) {
            return refuse(OutputRefused::cannot_open);
        }
        native.terminal = true;
    }
    output.stream = ::fdopen(fd, "wb");
    if (output.stream == nullptr) {
        return refuse(OutputRefused::cannot_open);
    }
    // Should the stream refuse the buffer, it keeps its own, which works as well, only slower.
    (void)std::setvbuf(output.stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
    return output;
}

// Opens the new file that is to replace the output at `place`: true if that settles the output
// (the new file open, or no output to be had, `place.folder` then taken or closed); false if the
// output is to be written in place instead.
bool open_replacing(Output& output, const Place& place, bool regular,
                    StreamBuffer& buffer) noexcept {
    NativeOutput& native = output.native;
    native.folder = place.folder;
    native.name = place.name;
    // A folder that lets no name go takes a missing output as an unnamed file, linked under
    // the output's name once whole, and an existing one in place.
    const bool appends = appends_only(place.folder);
    native.link_only = appends && !place.exists;
    const bool may_rename =
        (!appends || native.link_only) && (!regular || may_rename_over(place.folder, place.status));
    const int fd = may_rename ? create_new_file(native, regular ? &place.status : nullptr) : -1;
    if (fd >= 0) {
        native.fd = fd;
        output.stream = open_new_file(fd);
        if (output.stream == nullptr) {
            ::close(fd);
            (void)close_output(output, false);
            return true;
        }
        // Should the stream refuse the buffer, it keeps its own, which works as well.
        (void)std::setvbuf(output.stream, buffer.bytes.data(), _IOFBF, buffer.bytes.size());
        return true;
    }
    // Only a folder that refuses this user a new file has the output written in place: a
    // folder out of room or of inodes leaves the old output as it is.
    const bool refused = !may_rename || native.link_only || errno == EACCES || errno == EPERM;
    native.folder = -1;
    native.link_only = false;
    if ((!regular && !appends) || !refused) {
        ::close(place.folder);
        return true;
    }
    return false;
}

} // namespace

// An existing file is looked at before anything is written, so that the input itself is
// recognised before it is emptied.
Output open_output(const char* path, const Input& input, Writing writing,
                   StreamBuffer& buffer) noexcept {
    const int own = own_descriptor(path);
    if (own >= 0) {
        return open_opened(reuse_descriptor(own, O_WRONLY), false, nullptr, input, writing, buffer);
    }
    Output output{};
    const Place place = find_place(path);
    if (place.folder < 0) {
        return output;
    }
    const bool regular = place.exists && S_ISREG(place.status.st_mode);
    if ((!place.exists && in_dev(place.folder)) ||
        // A file planted for the run to write, as the folder's links may be.
        (regular && !trusted(place.folder, place.status)) ||
        // An existing output that the user may not write is not replaced either.
        (regular && writing == Writing::replace &&
         ::faccessat(place.folder, place.name.data(), W_OK, AT_EACCESS) != 0)) {
        ::close(place.folder);
        return output;
    }
    if (place.exists && is_input(place.status, input)) {
        ::close(place.folder);
        output.refused = OutputRefused::is_input;
        return output;
    }
    if (writing == Writing::replace && (!place.exists || regular) &&
        open_replacing(output, place, regular, buffer)) {
        return output;
    }
    // The kernel follows what is left to follow: a link of /proc.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY |
                      (place.exists && S_ISLNK(place.status.st_mode) ? 0 : O_NOFOLLOW) |
                      (place.exists ? 0 : O_CREAT);
    const int fd = ::openat(place.folder, place.name.data(), flags, 0666);
    ::close(place.folder);
    return open_opened(fd, true, regular ? &place.status : nullptr, input, writing, buffer);
}

namespace {

// The file open as `fd` cut back to `length` bytes, and written on from there: whoever shares
// the descriptor (the shell of `untromvel s.zqs /dev/stdout`) goes on where the run began.
void cut_back(int fd, off_t length) noexcept {
    [[maybe_unused]] const int cut = ::ftruncate(fd, length);
    (void)::lseek(fd, length, SEEK_SET);
}

// Flushes `out`, waits until a terminal (`terminal` holds its settings) has sent all, puts its
// settings back and closes it: false if anything written may be lost.
bool close_stream(std::FILE* out, const termios* terminal) noexcept {
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (terminal != nullptr) {
        // The far end may hold the line with XOFF for as long as it likes, while a close gives
        // up after the driver's closing wait and drops what is left: so wait for all to be sent.
        const int fd = ::fileno(out);
        written = written && ::tcdrain(fd) == 0;
        written = put_back(fd, *terminal) && written;
    }
    return std::fclose(out) == 0 && written;
}

} // namespace

// Closes a new file, which takes the output's name once `whole`, and is removed otherwise.
bool close_new_file(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    // On the disk before it takes the name, so that a crash just after leaves the old
    // file or the whole new one, never an empty one.
    bool written = out != nullptr && whole && std::fflush(out) == 0 && std::ferror(out) == 0 &&
                   ::fdatasync(native.fd) == 0;
    if (written && native.link_only) {
        written = ::linkat(AT_FDCWD, proc_path(native.fd).data(), native.folder, native.name.data(),
                           AT_SYMLINK_FOLLOW) == 0;
    } else if (written && native.hidden[0] == '\0') {
        written = name_new_file(native, native.fd);
    }
    written = (out == nullptr || std::fclose(out) == 0) && written;
    if (!native.link_only) {
        const SignalsHeld held;
        if (written && ::renameat(native.folder, native.hidden.data(), native.folder,
                                  native.name.data()) == 0) {
            native.hidden[0] = '\0';
        } else {
            written = false;
        }
        remove_hidden(native);
    }
    ::close(native.folder);
    native.folder = -1;
    native.fd = -1;
    native.link_only = false;
    return written;
}

// Closes a file written in place, which is whole or cut back to where it stood.
bool close_in_place(NativeOutput& native, std::FILE* out, bool whole) noexcept {
    // Whole or cut back to where it stood: empty, unless it was given open. What the stream's
    // buffer holds goes out first, so that none of it lands after the file is cut back.
    const int fd = ::fileno(out);
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0 && whole;
    // Should cutting fail, nothing more can be done: the message and the status tell.
    if (!written) {
        cut_back(fd, native.start);
    }
    stop_taking_back_on_signal();
    native.take_back = false;
    // Should the close find that some of it was lost after all, the file is cut back through a
    // copy of the descriptor.
    const int kept = written ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (std::fclose(out) != 0 && written) {
        written = false;
        cut_back(kept, native.start);
    }
    if (kept >= 0) {
        ::close(kept);
    }
    return written;
}

bool is_new_file(const NativeOutput& output) noexcept {
    return output.folder >= 0;
}

bool is_in_place(const NativeOutput& output) noexcept {
    return output.take_back;
}

bool close_as_is(NativeOutput& native, std::FILE* out, bool /*whole*/) noexcept {
    const bool terminal = native.terminal;
    native.terminal = false;
    return close_stream(out, terminal ? &native.saved : nullptr);
}

} // namespace tromvel
