// SPDX-License-Identifier: MIT
// The process's entry on Windows, linked only into the executables.
#include "platform/platform.hpp"
#include "platform/windows/native.hpp"
#include "platform/windows/text.hpp"

#include <array>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <span>

// Windows hands the arguments over as they are, UTF-16, only to wmain.
int wmain(int argc, wchar_t** argv) {
    // Room for the longest command line Windows takes, every unit as 3 bytes, and its words.
    constexpr std::size_t MOST_ARGUMENTS = tromvel::WIDE_PATH_SIZE / 2;
    std::array<char, tromvel::PATH_SIZE + MOST_ARGUMENTS> bytes;
    std::array<const char*, MOST_ARGUMENTS + 1> arguments{};
    std::size_t used = 0;
    int count = 0;
    for (; count < argc && static_cast<std::size_t>(count) < MOST_ARGUMENTS; ++count) {
        const std::size_t size = tromvel::to_utf8(argv[count], std::span(bytes).subspan(used));
        if (size == tromvel::TOO_LONG) {
            break;
        }
        arguments[static_cast<std::size_t>(count)] = bytes.data() + used;
        used += size + 1;
    }
    // Bytes go out as they are, the messages' too: no line feed becomes CR LF.
    (void)::_setmode(::_fileno(stdin), _O_BINARY);
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
    return tromvel::command_main(count, arguments.data());
}
