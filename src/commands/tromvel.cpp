// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <termios.h>

namespace tromvel {
namespace {

enum class Failure {
    usage,
    open_input,
    open_output,
    output_is_input,
    outside_input_folder,
    read,
    write
};

// Every message the command prints goes through here: one line on standard error.
int fail(Failure failure, const char* path) noexcept {
    struct Message {
        const char* head;
        const char* tail;
        int status;
    };
    const Message message = [failure]() -> Message {
        switch (failure) {
        case Failure::usage:
            return {"usage: tromvel <input> [<output>]", "", EXIT_USAGE};
        case Failure::open_input:
            return {"failed to open '", "' for reading", EXIT_OPEN_FAILED};
        case Failure::open_output:
            return {"failed to open '", "' for writing", EXIT_OPEN_FAILED};
        case Failure::output_is_input:
            return {"failed to open '", "' for writing: it is the input file", EXIT_OPEN_FAILED};
        case Failure::outside_input_folder:
            return {"failed to open '", "' for writing: it is outside the input's folder",
                    EXIT_OPEN_FAILED};
        case Failure::read:
            return {"failed to read '", "'", EXIT_IO_FAILED};
        case Failure::write:
            return {"failed to write '", "'", EXIT_IO_FAILED};
        }
        return {"", "", EXIT_IO_FAILED};
    }();
    // Nothing is left to tell anyone if standard error fails too.
    (void)std::fprintf(stderr, "%s%s%s\n", message.head, path, message.tail);
    return message.status;
}

} // namespace

bool write_trailer(std::FILE* out, Encoded buffer) noexcept {
    std::ranges::fill(buffer, std::uint8_t{0});
    return std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
}

OutputName default_output_name(const char* input) noexcept {
    OutputName name{};
    const std::size_t keep = ::strnlen(input, NAME_KEEP);
    name.outside_input_folder = std::strchr(input + keep, '/') != nullptr;
    std::memcpy(name.bytes.data(), input, keep);
    std::memcpy(name.bytes.data() + keep, OUTPUT_SUFFIX, sizeof OUTPUT_SUFFIX);
    return name;
}

Outcome convert_file(std::FILE* in, std::FILE* out, const Kernel& kernel,
                     ChunkEncoder encode) noexcept {
    std::array<std::uint8_t, CHUNK_SIZE> chunk;
    std::array<std::uint8_t, ENCODED_MAX> encoded;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got == 0) {
            break;
        }
        const std::size_t size = encode(kernel, {chunk.data(), got}, encoded);
        if (std::fwrite(encoded.data(), 1, size, out) != size) {
            return Outcome::write_failed;
        }
        if (got < chunk.size() && std::ferror(in) != 0) {
            break;
        }
    }
    const Outcome outcome = std::ferror(in) != 0 ? Outcome::read_failed : Outcome::ok;
    if (!write_trailer(out, encoded) && outcome == Outcome::ok) {
        return Outcome::write_failed;
    }
    return outcome;
}

int convert_streams(std::FILE* in, std::FILE* out, const char* input_path, const char* output_path,
                    const termios* terminal, const Kernel& kernel, ChunkEncoder encode) noexcept {
    Outcome outcome = convert_file(in, out, kernel, encode);
    // All of the input has been read, or its failure seen: closing it can lose nothing.
    (void)std::fclose(in);
    if (!close_output(out, terminal) && outcome == Outcome::ok) {
        outcome = Outcome::write_failed;
    }
    switch (outcome) {
    case Outcome::ok:
        return EXIT_OK;
    case Outcome::read_failed:
        return fail(Failure::read, input_path);
    case Outcome::write_failed:
        return fail(Failure::write, output_path);
    }
    return EXIT_IO_FAILED;
}

int run(int argc, const char* const* argv, const Kernel& kernel, ChunkEncoder encode) noexcept {
    end_cleanly_on_signals();
    if (argc != 2 && argc != 3) {
        return fail(Failure::usage, "");
    }
    // Buffers the size of many chunks, so that system calls stay few; they outlive both streams.
    // Page-aligned, like dd's: the kernel copies to and from them faster.
    alignas(4096) std::array<char, STREAM_BUFFER_SIZE> input_buffer;
    alignas(4096) std::array<char, STREAM_BUFFER_SIZE> output_buffer;
    const char* const input_path = argv[1];
    const Input input = open_input(input_path, false);
    std::FILE* const in = input.stream;
    if (in == nullptr) {
        return fail(Failure::open_input, input_path);
    }

    OutputName default_name{};
    if (argc == 2) {
        default_name = default_output_name(input_path);
        if (default_name.outside_input_folder) {
            (void)std::fclose(in);
            return fail(Failure::outside_input_folder, default_name.c_str());
        }
    }
    const char* const output_path = argc == 3 ? argv[2] : default_name.c_str();
    const Output output = open_output(output_path, input, Writing::in_place);
    if (output.stream == nullptr) {
        (void)std::fclose(in);
        return fail(output.refused == OutputRefused::is_input ? Failure::output_is_input
                                                              : Failure::open_output,
                    output_path);
    }

    // Should a stream refuse the buffer, it keeps its own, which works as well, only slower.
    (void)std::setvbuf(in, input_buffer.data(), _IOFBF, input_buffer.size());
    (void)std::setvbuf(output.stream, output_buffer.data(), _IOFBF, output_buffer.size());
    return convert_streams(in, output.stream, input_path, output_path,
                           output.terminal ? &output.saved : nullptr, kernel, encode);
}

} // namespace tromvel
