// SPDX-License-Identifier: MIT
// Streams over memory that fail where a test says, through glibc's fopencookie. Each fread of a
// whole chunk, and each fwrite, of the code under test is one call here: reading streams have a
// buffer of one chunk, which glibc bypasses for whole chunks, and writing streams none.
#pragma once

#include "kernels/kernel.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace tromvel::test {

struct MemoryFile {
    std::string data; // read from, or written to
    std::size_t position = 0;
    int fail_read = -1; // index of the read call that fails, or -1
    std::size_t most_per_read = SIZE_MAX;
    int fail_write = -1;
    bool fail_close = false;
    int reads = 0;
    int writes = 0;
    std::array<char, CHUNK_SIZE> buffer; // for reading
};

inline std::FILE* open_memory(MemoryFile& file, const char* mode) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
        auto& f = *static_cast<MemoryFile*>(cookie);
        if (f.reads++ == f.fail_read) {
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min({size, f.most_per_read, f.data.size() - f.position});
        std::memcpy(buffer, f.data.data() + f.position, n);
        f.position += n;
        return static_cast<ssize_t>(n);
    };
    io.write = [](void* cookie, const char* buffer, std::size_t size) -> ssize_t {
        auto& f = *static_cast<MemoryFile*>(cookie);
        // Not -1: glibc takes it for a count on an unbuffered stream.
        if (f.writes++ == f.fail_write) {
            errno = ENOSPC;
            return 0;
        }
        f.data.append(buffer, size);
        return static_cast<ssize_t>(size);
    };
    io.close = [](void* cookie) { return static_cast<MemoryFile*>(cookie)->fail_close ? -1 : 0; };
    std::FILE* stream = fopencookie(&file, mode, io);
    if (stream != nullptr) {
        if (mode[0] == 'r') {
            std::setvbuf(stream, file.buffer.data(), _IOFBF, file.buffer.size());
        } else {
            std::setvbuf(stream, nullptr, _IONBF, 0);
        }
    }
    return stream;
}

} // namespace tromvel::test
