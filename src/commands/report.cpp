// SPDX-License-Identifier: MIT
#include "commands/report.hpp"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>

namespace tromvel {

// One call a line, each with its own literal format: paths are printed with their length, never
// as a format, and a default name need not be copied to be shown.
int report(Failure failure, std::string_view path, std::uint64_t at, unsigned byte) noexcept {
    const int size = static_cast<int>(std::min<std::size_t>(path.size(), INT_MAX));
    const char* const name = path.data();
    // Nothing is left to tell anyone if standard error fails too.
    switch (failure) {
    case Failure::usage:
        (void)std::fprintf(stderr, "usage: %.*s <input> [<output>]\n", size, name);
        return EXIT_USAGE;
    case Failure::open_input:
        (void)std::fprintf(stderr, "failed to open '%.*s' for reading\n", size, name);
        return EXIT_OPEN_FAILED;
    case Failure::no_default_name:
        (void)std::fprintf(stderr, "failed to name the output of '%.*s': it does not end in .zqs\n",
                           size, name);
        return EXIT_OPEN_FAILED;
    case Failure::outside_input_folder:
        (void)std::fprintf(stderr,
                           "failed to open '%.*s' for writing: it is outside the input's folder\n",
                           size, name);
        return EXIT_OPEN_FAILED;
    case Failure::open_output:
        (void)std::fprintf(stderr, "failed to open '%.*s' for writing\n", size, name);
        return EXIT_OPEN_FAILED;
    case Failure::output_is_input:
        (void)std::fprintf(stderr, "failed to open '%.*s' for writing: it is the input file\n",
                           size, name);
        return EXIT_OPEN_FAILED;
    case Failure::read:
        (void)std::fprintf(stderr, "failed to read '%.*s'\n", size, name);
        return EXIT_IO_FAILED;
    case Failure::write:
        (void)std::fprintf(stderr, "failed to write '%.*s'\n", size, name);
        return EXIT_IO_FAILED;
    case Failure::bad_escape:
        (void)std::fprintf(
            stderr, "failed to decode '%.*s': 0x1B at byte %" PRIu64 " is followed by 0x%02X\n",
            size, name, at, byte);
        return EXIT_DAMAGED;
    case Failure::flow_byte:
        (void)std::fprintf(
            stderr, "failed to decode '%.*s': byte %" PRIu64 " is 0x%02X, which no stream holds\n",
            size, name, at, byte);
        return EXIT_DAMAGED;
    case Failure::cut_escape:
        (void)std::fprintf(
            stderr, "failed to decode '%.*s': it ends inside an escape at byte %" PRIu64 "\n", size,
            name, at);
        return EXIT_DAMAGED;
    case Failure::no_trailer:
        (void)std::fprintf(
            stderr, "failed to decode '%.*s': it does not end with 2048 zero bytes\n", size, name);
        return EXIT_DAMAGED;
    }
    return EXIT_IO_FAILED;
}

} // namespace tromvel
