// SPDX-License-Identifier: MIT
// Open files: identified, streamed, created beside an output, named, cut back.
#include "platform/posix/signals.hpp"
#include "platform/primitives.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace tromvel {
namespace {

// A folder or file opened only to be named: that needs no permission to read it.
#ifdef O_PATH
constexpr int NAMED_ONLY = O_PATH;
#else
constexpr int NAMED_ONLY = O_RDONLY;
#endif

// Where the kernel names an open file, one opened with no name included.
std::array<char, 32> proc_path(int fd) noexcept {
    std::array<char, 32> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

// What a failed call's `error` says of the folder: that the name is taken, or that it refuses
// this user a new file.
Made made_of(int error) noexcept {
    if (error == EEXIST) {
        return Made::exists;
    }
    return error == EACCES || error == EPERM ? Made::refused : Made::failed;
}

// The permission bits of a new file: those of `old`, or 0666 less the umask.
mode_t mode_of(const NativeLooked* old) noexcept {
    return old != nullptr ? old->identity.status.st_mode & 0777 : 0666;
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
mode_t copy_access_list(const NativePlace& place, const struct stat& old, int fd) noexcept {
    const mode_t mode = old.st_mode & 0777;
#ifdef __linux__
    std::array<std::uint8_t, 4096> list;
    ssize_t size = -1;
    int error = ENOENT; // the old file gone, or another in its place
    // Opened only to be named: reading its attributes needs no permission to read the file.
    const int file = ::openat(place.folder, place.name.data(), NAMED_ONLY | O_NOFOLLOW | O_CLOEXEC);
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
    (void)place;
    (void)fd;
    return mode;
#endif
}

// A new file's bytes must be on the disk before it takes the output's name. Handed to the disk
// every few MiB as they are written, they are there by the end, so that the run waits for the
// disk no longer than writing in place does, which leaves them all to the system at once; each
// write handing them over would cost more than it saves.
std::FILE* stream_written_behind(int fd) noexcept {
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

} // namespace

// A terminal never becomes the controlling one: a hang-up is then a failed read or write, not a
// signal. A directory opens, but no read of it succeeds: it counts as an input that cannot be
// opened.
int System::open_input(const char* path, NativeIdentity& identity) noexcept {
    const int fd = open_path(path, O_RDONLY, O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 && (!identify(fd, identity) || S_ISDIR(identity.status.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool System::identify(int file, NativeIdentity& identity) noexcept {
    identity.terminal = ::isatty(file) != 0;
    return ::fstat(file, &identity.status) == 0;
}

bool System::is_regular(const NativeIdentity& identity) noexcept {
    return S_ISREG(identity.status.st_mode);
}

bool System::same_file(const NativeIdentity& a, const NativeIdentity& b) noexcept {
    return tromvel::same_file(a.status, b.status);
}

// The same regular file, or the same disk or other device under any of its nodes. A terminal is
// a line both ways, what is sent never read back, so it may be both.
bool System::may_be_same(const NativeIdentity& output, const NativeIdentity& input) noexcept {
    const struct stat& to = output.status;
    const struct stat& from = input.status;
    if (S_ISREG(to.st_mode)) {
        return tromvel::same_file(to, from);
    }
    const bool device = (S_ISBLK(to.st_mode) && S_ISBLK(from.st_mode)) ||
                        (S_ISCHR(to.st_mode) && S_ISCHR(from.st_mode) && !input.terminal);
    return device && to.st_rdev == from.st_rdev;
}

bool System::same_line(const NativeIdentity& a, const NativeIdentity& b) noexcept {
    return S_ISCHR(a.status.st_mode) && S_ISCHR(b.status.st_mode) &&
           a.status.st_rdev == b.status.st_rdev;
}

std::FILE* System::stream_of(int file, bool write) noexcept {
    std::FILE* const stream = ::fdopen(file, write ? "wb" : "rb");
    if (stream == nullptr) {
        ::close(file);
    }
    return stream;
}

std::FILE* System::new_file_stream(int file) noexcept {
    std::FILE* const stream = stream_written_behind(file);
    if (stream == nullptr) {
        ::close(file);
    }
    return stream;
}

int System::duplicate(int file) noexcept {
    return ::fcntl(file, F_DUPFD_CLOEXEC, 0);
}

void System::close_file(int file) noexcept {
    ::close(file);
}

// Unnamed where the file system makes one and /proc can name it later, so that not even SIGKILL
// leaves it behind. Never more open than the old output, not even until its bits are given
// exactly by take_on.
int System::create_unnamed(NativePlace& place, const NativeLooked* old) noexcept {
#ifdef O_TMPFILE
    const int fd = ::openat(place.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_of(old));
    struct stat unnamed {};
    struct stat named {};
    if (fd >= 0 && (::fstat(fd, &unnamed) != 0 || ::stat(proc_path(fd).data(), &named) != 0 ||
                    !tromvel::same_file(named, unnamed))) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)place;
    (void)old;
    return -1;
#endif
}

Made System::create_hidden(NativePlace& place, const NativeLooked* old, int& file) noexcept {
    file = ::openat(place.folder, place.hidden.data(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_of(old));
    return file >= 0 ? Made::made : made_of(errno);
}

// The owner and group too, where the user may give them. No set-ID bits: they were given to
// other bytes.
Made System::take_on(NativePlace& place, int file, const NativeLooked& old) noexcept {
    const struct stat& status = old.identity.status;
    if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
        // The group alone where the owner cannot be given.
        if (::fchown(file, status.st_uid, status.st_gid) != 0) {
            [[maybe_unused]] const int grouped =
                ::fchown(file, static_cast<uid_t>(-1), status.st_gid);
        }
    }
    return ::fchmod(file, copy_access_list(place, status, file)) == 0 ? Made::made : made_of(errno);
}

void System::remove_new(NativePlace& place, int file) noexcept {
    remove_hidden(place);
    ::close(file);
}

bool System::sync_data(int file) noexcept {
    return ::fdatasync(file) == 0;
}

Made System::link_hidden(NativePlace& place, int file) noexcept {
    return ::linkat(AT_FDCWD, proc_path(file).data(), place.folder, place.hidden.data(),
                    AT_SYMLINK_FOLLOW) == 0
               ? Made::made
               : made_of(errno);
}

bool System::link_as_name(NativePlace& place, int file) noexcept {
    return ::linkat(AT_FDCWD, proc_path(file).data(), place.folder, place.name.data(),
                    AT_SYMLINK_FOLLOW) == 0;
}

bool System::rename_over(NativePlace& place) noexcept {
    if (::renameat(place.folder, place.hidden.data(), place.folder, place.name.data()) != 0) {
        return false;
    }
    place.hidden[0] = '\0';
    return true;
}

void System::remove_hidden(NativePlace& place) noexcept {
    if (place.hidden[0] != '\0') {
        (void)::unlinkat(place.folder, place.hidden.data(), 0);
        place.hidden[0] = '\0';
    }
}

// Where the next write lands: a file opened to append is written at its end.
bool System::write_position(int file, const NativeIdentity& identity, std::uint64_t& at) noexcept {
    const off_t position = (::fcntl(file, F_GETFL) & O_APPEND) != 0 ? identity.status.st_size
                                                                    : ::lseek(file, 0, SEEK_CUR);
    at = static_cast<std::uint64_t>(position);
    return position >= 0;
}

bool System::file_size(int file, std::uint64_t& size) noexcept {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

// Whoever shares the descriptor (the shell of `untromvel s.zqs /dev/stdout`) goes on from there.
// Async-signal-safe: the signal handler cuts back through it too.
bool System::cut(int file, std::uint64_t length) noexcept {
    const bool cut = ::ftruncate(file, static_cast<off_t>(length)) == 0;
    return seek(file, length) && cut;
}

bool System::seek(int file, std::uint64_t at) noexcept {
    return ::lseek(file, static_cast<off_t>(at), SEEK_SET) >= 0;
}

// In the folder for temporary files, without a name.
int System::create_temporary() noexcept {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') {
        folder = "/tmp";
    }
#ifdef O_TMPFILE
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
#endif
    std::array<char, PATH_MAX> name{};
    const int size = std::snprintf(name.data(), name.size(), "%s/.tromvel.XXXXXX", folder);
    if (size <= 0 || static_cast<std::size_t>(size) >= name.size()) {
        return -1;
    }
    const SignalsHeld held;
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        (void)::unlink(name.data());
    }
    return named;
}

bool System::copy_all(int from, int to) noexcept {
    std::array<char, std::size_t{64} * 1024> piece;
    if (!seek(from, 0)) {
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(from, piece.data(), piece.size());
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t at = 0; at < got;) {
            const ssize_t put = ::write(to, piece.data() + at, static_cast<std::size_t>(got - at));
            if (put <= 0) {
                return false;
            }
            at += put;
        }
    }
}

void System::watch_new(NativePlace& place, int /*fd*/) noexcept {
    taken_back_on_signal().remove(place.folder, place.hidden.data());
}

bool System::unwatch_new(NativePlace& /*place*/, int /*fd*/, bool /*keep*/) noexcept {
    taken_back_on_signal().forget();
    return true;
}

void System::watch_in_place(int file, std::uint64_t length) noexcept {
    taken_back_on_signal().cut_back(file, length);
}

void System::unwatch_in_place() noexcept {
    taken_back_on_signal().forget();
}

} // namespace tromvel
