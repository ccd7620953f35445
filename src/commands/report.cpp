// SPDX-License-Identifier: MIT
#include "commands/report.hpp"

#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>

namespace tromvel {
namespace {

// Every line is its head, the path, and its tail; the tails that tell where a stream is damaged
// are made from the offset and the byte.
struct Message {
    const char* head;
    // Null where report() has to format the tail itself.
    const char* tail;
    int status;
};

Message message_of(Failure failure) noexcept {
    // There is no default label, so a compiler can warn when a new Failure has no case here; the
    // return after the switch covers a value outside the enumeration.
    switch (failure) {
    case Failure::usage:
        return {"usage: ", " <input> [<output>]\n", EXIT_USAGE};
    case Failure::open_input:
        return {"failed to open '", "' for reading\n", EXIT_OPEN_FAILED};
    case Failure::no_default_name:
        return {"failed to name the output of '", "': it does not end in .zqs\n", EXIT_OPEN_FAILED};
    case Failure::outside_input_folder:
        return {"failed to open '", "' for writing: it is outside the input's folder\n",
                EXIT_OPEN_FAILED};
    case Failure::open_output:
        return {"failed to open '", "' for writing\n", EXIT_OPEN_FAILED};
    case Failure::output_is_input:
        return {"failed to open '", "' for writing: it is the input file\n", EXIT_OPEN_FAILED};
    case Failure::read:
        return {"failed to read '", "'\n", EXIT_IO_FAILED};
    case Failure::write:
        return {"failed to write '", "'\n", EXIT_IO_FAILED};
    // A failure added to this group also needs its own branch in report(): without one its tail
    // would be empty, and the line would lack its closing quote and newline.
    case Failure::bad_escape:
    case Failure::flow_byte:
    case Failure::cut_escape:
        return {"failed to decode '", nullptr, EXIT_DAMAGED};
    case Failure::no_trailer:
        return {"failed to decode '", "': it does not end with 2048 zero bytes\n", EXIT_DAMAGED};
    }
    return {"", "\n", EXIT_IO_FAILED};
}

} // namespace

// Returns the exit status of the failure, so a caller can report and return in one statement. `at`
// and `byte` reach the output only through the damage tails.
int report(Failure failure, std::string_view path, std::uint64_t at, unsigned byte) noexcept {
    const Message message = message_of(failure);
    // Room to spare: with a 20-digit offset and a two-digit byte, the longest tail is the flow
    // byte's, at 60 characters.
    std::array<char, 96> damage{};
    int size = 0;
    if (failure == Failure::bad_escape) {
        size = std::snprintf(damage.data(), damage.size(),
                             "': 0x1B at byte %" PRIu64 " is followed by 0x%02X\n", at, byte);
    } else if (failure == Failure::flow_byte) {
        size = std::snprintf(damage.data(), damage.size(),
                             "': byte %" PRIu64 " is 0x%02X, which no stream holds\n", at, byte);
    } else if (failure == Failure::cut_escape) {
        size = std::snprintf(damage.data(), damage.size(),
                             "': it ends inside an escape at byte %" PRIu64 "\n", at);
    }
    // snprintf gives a negative number on an error and the untruncated length when the text does
    // not fit, so the result is held between 0 and 95 to keep the view inside the buffer.
    const std::size_t made =
        std::min(size > 0 ? static_cast<std::size_t>(size) : 0, damage.size() - 1);
    const std::string_view tail = message.tail != nullptr ? std::string_view(message.tail)
                                                          : std::string_view(damage.data(), made);
    // The path goes out as a piece of its own, so its length is not bound by the 96 bytes above.
    write_message(message.head, path, tail);
    return message.status;
}

} // namespace tromvel
