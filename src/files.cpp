// SPDX-License-Identifier: MIT
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

// Opened without truncation first, so that the input itself is recognised before it is emptied.
Output open_output(const char* path, const struct stat& input) noexcept {
    Output output{nullptr, OutputRefused::cannot_open, false, false, {}, {}};
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return output;
    }
    const auto refuse = [&output, fd](OutputRefused refused) {
        if (output.terminal) {
            (void)put_back(fd, output.saved);
        }
        ::close(fd);
        output.refused = refused;
        output.regular = false;
        output.terminal = false;
        return output;
    };
    struct stat& status = output.status;
    if (::fstat(fd, &status) != 0) {
        return refuse(OutputRefused::cannot_open);
    }
    if (S_ISREG(status.st_mode)) {
        if (status.st_dev == input.st_dev && status.st_ino == input.st_ino) {
            return refuse(OutputRefused::is_input);
        }
        if (::ftruncate(fd, 0) != 0) {
            return refuse(OutputRefused::cannot_open);
        }
        output.regular = true;
    } else if (::tcgetattr(fd, &output.saved) == 0) {
        if (!make_transparent(fd, output.saved, LineUse::send)) {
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

bool take_back(const Output& output, const char* path) noexcept {
    const auto is_output = [&output](const struct stat& status) {
        return status.st_dev == output.status.st_dev && status.st_ino == output.status.st_ino;
    };
    struct stat status {};
    if (!output.regular) {
        return false;
    }
    if (::lstat(path, &status) == 0 && is_output(status)) {
        return ::unlink(path) == 0;
    }
    return ::stat(path, &status) == 0 && is_output(status) && ::truncate(path, 0) == 0;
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
