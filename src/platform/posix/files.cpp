// SPDX-License-Identifier: MIT
#include "platform/files.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

namespace tromvel {

// A terminal never becomes the controlling one: a hang-up is then a failed read or write, not a
// signal. A directory opens, but no read of it succeeds: it counts as an input that cannot be
// opened.
Input open_input(const char* path, bool receive) noexcept {
    Input input{nullptr, {}, false, {}, {-1, 0}};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return input;
    }
    if (::fstat(fd, &input.status) != 0 || S_ISDIR(input.status.st_mode)) {
        ::close(fd);
        return input;
    }
    if (receive && ::tcgetattr(fd, &input.saved) == 0) {
        if (!make_transparent(fd, input.saved, LineUse::receive)) {
            ::close(fd);
            return input;
        }
        input.terminal = true;
        input.line.fd = fd;
    }
    input.stream = ::fdopen(fd, "rb");
    if (input.stream == nullptr) {
        if (input.terminal) {
            (void)put_back(fd, input.saved);
        }
        ::close(fd);
    }
    return input;
}

std::size_t read_input(Input& input, std::span<std::uint8_t> buffer, bool& failed) noexcept {
    if (input.terminal) {
        const std::ptrdiff_t got = receive(input.line, buffer);
        failed = got < 0;
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.stream);
    failed = got < buffer.size() && std::ferror(input.stream) != 0;
    return got;
}

void close_input(Input& input) noexcept {
    if (input.terminal) {
        (void)put_back(::fileno(input.stream), input.saved);
    }
    // All of the input has been read, or its failure seen: closing it can lose nothing.
    (void)std::fclose(input.stream);
    input.stream = nullptr;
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

// Where a path leads: its last component's folder, open, and the name in it. Symbolic links
// are followed here, one at a time, so that the file replaced is the one the last link leads
// to; those of /proc lead to open files rather than to names, and are left to the kernel.
struct Place {
    int folder; // -1: the path leads nowhere that could be opened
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

// As Linux's fs.protected_symlinks has it: in a sticky folder that anyone may write (/tmp), a
// link is followed only where it is the user's own or the folder owner's, so that no one can
// plant a link there that leads the run to write another user's file.
bool may_follow(int folder, const struct stat& link) noexcept {
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

Place find_place(const char* path) noexcept {
    Place place{-1, {}, {}, false};
    std::array<char, PATH_MAX> link;
    const std::size_t size = ::strnlen(path, link.size());
    if (size == link.size()) {
        return place;
    }
    std::memcpy(link.data(), path, size + 1);
    int folder = AT_FDCWD;
    for (int hop = 0; hop <= LINK_HOPS; ++hop) {
        char* const slash = std::strrchr(link.data(), '/');
        const char* const name = slash == nullptr ? link.data() : slash + 1;
        const std::size_t name_size = std::strlen(name);
        if (name_size == 0 || name_size >= place.name.size()) {
            break;
        }
        std::memcpy(place.name.data(), name, name_size + 1);
        if (slash == nullptr) {
            link[0] = '.';
            link[1] = '\0';
        } else {
            slash[slash == link.data() ? 1 : 0] = '\0';
        }
        const int next = ::openat(folder, link.data(), FOLDER_ONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder != AT_FDCWD) {
            ::close(folder);
        }
        folder = next;
        if (folder < 0) {
            return place;
        }
        if (::fstatat(folder, place.name.data(), &place.status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                break;
            }
            place.folder = folder;
            return place;
        }
        if (!S_ISLNK(place.status.st_mode) || is_proc(folder)) {
            place.folder = folder;
            place.exists = true;
            return place;
        }
        if (!may_follow(folder, place.status)) {
            break;
        }
        const ssize_t got = ::readlinkat(folder, place.name.data(), link.data(), link.size());
        if (got <= 0 || static_cast<std::size_t>(got) == link.size()) {
            break;
        }
        link[static_cast<std::size_t>(got)] = '\0';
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

// In a sticky folder (/tmp), only the owner of a file, or of the folder, may rename over it.
bool may_rename_over(int folder, const struct stat& file) noexcept {
    struct stat status {};
    const uid_t user = ::geteuid();
    return ::fstat(folder, &status) == 0 && ((status.st_mode & S_ISVTX) == 0 || user == 0 ||
                                             file.st_uid == user || status.st_uid == user);
}

constexpr unsigned NAME_ATTEMPTS = 100;

// A name beside the output that nothing else uses: hidden, and telling whose it is.
void make_hidden_name(Output& output, unsigned attempt) noexcept {
    constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t BASE = sizeof DIGITS - 1;
    constexpr std::size_t RANDOM = 10;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = (static_cast<std::uint64_t>(::getpid()) << 32U) ^
                         static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 20U);
    seed += (std::uint64_t{attempt} + 1) * 0x9e3779b97f4a7c15U;
    std::array<char, NAME_MAX + 1>& hidden = output.hidden;
    const std::size_t keep =
        std::min(::strnlen(output.name.data(), output.name.size()), hidden.size() - RANDOM - 3);
    std::size_t at = 0;
    hidden[at++] = '.';
    std::memcpy(hidden.data() + at, output.name.data(), keep);
    at += keep;
    hidden[at++] = '.';
    for (std::size_t i = 0; i < RANDOM; ++i, seed /= BASE) {
        hidden[at++] = DIGITS[seed % BASE];
    }
    hidden[at] = '\0';
}

// Where the kernel names an open file, one opened with no name included.
std::array<char, 32> proc_path(int fd) noexcept {
    std::array<char, 32> path{};
    (void)std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}

void remove_hidden(Output& output) noexcept {
    const SignalsHeld held;
    if (output.hidden[0] != '\0') {
        (void)::unlinkat(output.folder, output.hidden.data(), 0);
        output.hidden[0] = '\0';
    }
    stop_taking_back_on_signal();
}

// A new file in `output.folder`, with the permission bits of `old` if there is one, else 0666
// less the umask: unnamed where the file system makes one and /proc can name it later, so that
// not even SIGKILL leaves it behind; else under a hidden name, which the signals remove. -1,
// with errno, if the folder takes no new file.
int create_new_file(Output& output, const struct stat* old) noexcept {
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
    for (unsigned attempt = 0; fd < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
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
        if (::fchmod(fd, old->st_mode & 0777) != 0) {
            remove_hidden(output);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The unnamed file gets a hidden name, which the signals remove from then on.
bool name_new_file(Output& output, int fd) noexcept {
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

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// An existing file is looked at before anything is written, so that the input itself is
// recognised before it is emptied.
Output open_output(const char* path, const Input& input, Writing writing) noexcept {
    Output output{nullptr, OutputRefused::cannot_open, false, {}, false, -1, {}, {}};
    const Place place = find_place(path);
    if (place.folder < 0) {
        return output;
    }
    const bool regular = place.exists && S_ISREG(place.status.st_mode);
    if ((!place.exists && in_dev(place.folder)) ||
        // An existing output that the user may not write is not replaced either.
        (regular && writing == Writing::replace &&
         ::faccessat(place.folder, place.name.data(), W_OK, AT_EACCESS) != 0)) {
        ::close(place.folder);
        return output;
    }
    if (regular && same_file(place.status, input.status)) {
        ::close(place.folder);
        output.refused = OutputRefused::is_input;
        return output;
    }
    if (writing == Writing::replace && (!place.exists || regular)) {
        output.folder = place.folder;
        output.name = place.name;
        const bool may_rename = !regular || may_rename_over(place.folder, place.status);
        const int fd = may_rename ? create_new_file(output, regular ? &place.status : nullptr) : -1;
        if (fd >= 0) {
            output.stream = ::fdopen(fd, "wb");
            if (output.stream == nullptr) {
                ::close(fd);
                (void)finish_output(output, false);
            }
            return output;
        }
        // Only a folder that refuses this user a new file has the output written in place: a
        // folder out of room or of inodes leaves the old output as it is.
        const bool refused = !may_rename || errno == EACCES || errno == EPERM;
        output.folder = -1;
        if (!regular || !refused) {
            ::close(place.folder);
            return output;
        }
    }
    // The kernel follows what is left to follow: a link of /proc.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY |
                      (place.exists && S_ISLNK(place.status.st_mode) ? 0 : O_NOFOLLOW) |
                      (place.exists ? 0 : O_CREAT);
    const int fd = ::openat(place.folder, place.name.data(), flags, 0666);
    ::close(place.folder);
    if (fd < 0) {
        return output;
    }
    const auto refuse = [&output, fd](OutputRefused refused) {
        if (output.terminal) {
            (void)put_back(fd, output.saved);
        }
        if (output.take_back) {
            stop_taking_back_on_signal();
        }
        ::close(fd);
        output.refused = refused;
        output.terminal = false;
        output.take_back = false;
        return output;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return refuse(OutputRefused::cannot_open);
    }
    if (S_ISREG(status.st_mode)) {
        if (same_file(status, input.status)) {
            return refuse(OutputRefused::is_input);
        }
        // Another file than the one looked at, put in its place since.
        if (regular && !same_file(status, place.status)) {
            return refuse(OutputRefused::cannot_open);
        }
        if (::ftruncate(fd, 0) != 0) {
            return refuse(OutputRefused::cannot_open);
        }
        if (writing == Writing::replace) {
            output.take_back = true;
            take_back_on_signal(fd, nullptr);
        }
    } else if (::tcgetattr(fd, &output.saved) == 0) {
        const bool received_from = input.terminal && S_ISCHR(status.st_mode) &&
                                   S_ISCHR(input.status.st_mode) &&
                                   status.st_rdev == input.status.st_rdev;
        if (!make_transparent(fd, output.saved, LineUse::send,
                              received_from ? &input.saved : nullptr)) {
            return refuse(OutputRefused::cannot_open);
        }
        output.terminal = true;
    }
    output.stream = ::fdopen(fd, "wb");
    if (output.stream == nullptr) {
        return refuse(OutputRefused::cannot_open);
    }
    return output;
}

bool finish_output(Output& output, bool whole) noexcept {
    std::FILE* const out = output.stream;
    output.stream = nullptr;
    if (output.folder >= 0) {
        // On the disk before it takes the name, so that a crash just after leaves the old
        // file or the whole new one, never an empty one.
        bool written = out != nullptr && whole && std::fflush(out) == 0 && std::ferror(out) == 0 &&
                       ::fdatasync(::fileno(out)) == 0;
        if (written && output.hidden[0] == '\0') {
            written = name_new_file(output, ::fileno(out));
        }
        written = (out == nullptr || std::fclose(out) == 0) && written;
        {
            const SignalsHeld held;
            if (written && ::renameat(output.folder, output.hidden.data(), output.folder,
                                      output.name.data()) == 0) {
                output.hidden[0] = '\0';
            } else {
                written = false;
            }
            remove_hidden(output);
        }
        ::close(output.folder);
        output.folder = -1;
        return written;
    }
    if (out == nullptr) {
        return false;
    }
    if (!output.take_back) {
        return close_output(out, output.terminal ? &output.saved : nullptr) && whole;
    }
    // Whole or empty. What the stream's buffer holds goes out first, so that none of it lands
    // after the file is emptied.
    const int fd = ::fileno(out);
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0 && whole;
    // Should emptying fail, nothing more can be done: the message and the status tell.
    if (!written) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    }
    stop_taking_back_on_signal();
    output.take_back = false;
    // Should the close find that some of it was lost after all, the file is emptied through a
    // copy of the descriptor.
    const int kept = written ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (std::fclose(out) != 0 && written) {
        written = false;
        [[maybe_unused]] const int emptied = ::ftruncate(kept, 0);
    }
    if (kept >= 0) {
        ::close(kept);
    }
    return written;
}

bool close_output(std::FILE* out, const termios* terminal) noexcept {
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

} // namespace tromvel
