// SPDX-License-Identifier: MIT
#include "commands/untromvel.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <span>

namespace tromvel {
namespace {

enum class Failure {
    usage,
    open_input,
    no_default_name,
    open_output,
    output_is_input,
    read,
    write,
    bad_escape,
    flow_byte,
    cut_escape,
    no_trailer
};

// Every message the command prints goes through here: one line on standard error. Paths are
// printed with their length, so that a default name need not be copied to be shown.
int fail(Failure failure, std::string_view path, std::uint64_t at = 0, unsigned byte = 0) noexcept {
    const int size = static_cast<int>(std::min<std::size_t>(path.size(), INT_MAX));
    const char* const name = path.data();
    // Nothing is left to tell anyone if standard error fails too.
    switch (failure) {
    case Failure::usage:
        (void)std::fputs("usage: untromvel <input> [<output>]\n", stderr);
        return EXIT_USAGE;
    case Failure::open_input:
        (void)std::fprintf(stderr, "failed to open '%.*s' for reading\n", size, name);
        return EXIT_OPEN_FAILED;
    case Failure::no_default_name:
        (void)std::fprintf(stderr, "failed to name the output of '%.*s': it does not end in .zqs\n",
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

Failure failure_of(Damage damage) noexcept {
    switch (damage) {
    case Damage::bad_escape:
        return Failure::bad_escape;
    case Damage::flow_byte:
        return Failure::flow_byte;
    case Damage::cut_escape:
        return Failure::cut_escape;
    case Damage::none:
    case Damage::no_trailer:
        break;
    }
    return Failure::no_trailer;
}

} // namespace

std::size_t decoded_name_length(std::string_view input) noexcept {
    const std::string_view suffix = STREAM_SUFFIX;
    if (!input.ends_with(suffix) || input.size() == suffix.size() ||
        input[input.size() - suffix.size() - 1] == '/') {
        return 0;
    }
    return input.size() - suffix.size();
}

Decoding decode_file(Input& in, std::FILE* out, const Kernel& kernel) noexcept {
    // The bytes held back first, the new ones after them; all but the last TRAILER_SIZE are
    // decoded, and those move to the front. Into a buffer of their own: the vector kernels
    // decode only where the output does not overlap the input.
    std::array<std::uint8_t, TRAILER_SIZE + DECODE_BLOCK> window;
    std::array<std::uint8_t, DECODE_BLOCK> decoded;
    std::size_t held = 0;
    Decoder decoder;
    tromvel_decoder_init(&decoder);
    Decoding result{Outcome::ok, Damage::none, 0, 0};
    for (;;) {
        bool failed = false;
        const std::size_t got =
            read_input(in, std::span(window).subspan(held, DECODE_BLOCK), failed);
        held += got;
        if (held > TRAILER_SIZE) {
            const std::size_t ready = held - TRAILER_SIZE;
            const std::size_t size =
                decode_with(kernel, decoder, {window.data(), ready}, decoded.data());
            if (std::fwrite(decoded.data(), 1, size, out) != size) {
                result.outcome = Outcome::write_failed;
                return result;
            }
            if (decoder.status != TROMVEL_INTACT) {
                result.damage =
                    decoder.status == TROMVEL_BAD_ESCAPE ? Damage::bad_escape : Damage::flow_byte;
                result.at = decoder.damage_at;
                result.byte = decoder.damage_byte;
                return result;
            }
            std::memmove(window.data(), window.data() + ready, TRAILER_SIZE);
            held = TRAILER_SIZE;
        }
        if (failed) {
            result.outcome = Outcome::read_failed;
            return result;
        }
        if (got == 0) {
            break;
        }
    }
    if (held < TRAILER_SIZE ||
        std::any_of(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(held),
                    [](std::uint8_t byte) { return byte != 0; })) {
        result.damage = Damage::no_trailer;
    } else if (tromvel_decode_finish(&decoder) != TROMVEL_INTACT) {
        result.damage = Damage::cut_escape;
        result.at = decoder.damage_at;
    }
    return result;
}

int run_untromvel(int argc, const char* const* argv, const Kernel& kernel) noexcept {
    end_cleanly_on_signals();
    if (argc != 2 && argc != 3) {
        return fail(Failure::usage, "");
    }
    // As tromvel's: buffers of many chunks, page-aligned, outliving both streams.
    alignas(4096) std::array<char, STREAM_BUFFER_SIZE> input_buffer;
    alignas(4096) std::array<char, STREAM_BUFFER_SIZE> output_buffer;
    const char* const input_path = argv[1];
    Input input = open_input(input_path, true);
    if (input.stream == nullptr) {
        return fail(Failure::open_input, input_path);
    }

    // A name that fits no path is no file that could be opened.
    std::array<char, PATH_MAX> default_name{};
    const char* output_path = argv[2];
    if (argc == 2) {
        const std::size_t size = decoded_name_length(input_path);
        if (size == 0 || size >= default_name.size()) {
            close_input(input);
            return fail(size == 0 ? Failure::no_default_name : Failure::open_output,
                        size == 0 ? input_path : std::string_view(input_path, size));
        }
        std::memcpy(default_name.data(), input_path, size);
        output_path = default_name.data();
    }
    Output output = open_output(output_path, input, Writing::replace);
    if (output.stream == nullptr) {
        close_input(input);
        return fail(output.refused == OutputRefused::is_input ? Failure::output_is_input
                                                              : Failure::open_output,
                    output_path);
    }

    // Should a stream refuse the buffer, it keeps its own, which works as well, only slower.
    (void)std::setvbuf(input.stream, input_buffer.data(), _IOFBF, input_buffer.size());
    (void)std::setvbuf(output.stream, output_buffer.data(), _IOFBF, output_buffer.size());
    const Decoding decoding = decode_file(input, output.stream, kernel);
    const bool whole = decoding.outcome == Outcome::ok && decoding.damage == Damage::none;
    // The output's settings were saved after the input's were changed: should both be one
    // terminal, they go back in the other order, the input's last.
    const bool written = finish_output(output, whole);
    close_input(input);

    Failure failure = Failure::write;
    if (decoding.outcome == Outcome::read_failed) {
        failure = Failure::read;
    } else if (decoding.outcome == Outcome::ok && decoding.damage != Damage::none) {
        failure = failure_of(decoding.damage);
    } else if (whole && written) {
        return EXIT_OK;
    }
    return fail(failure, failure == Failure::write ? output_path : input_path, decoding.at,
                decoding.byte);
}

} // namespace tromvel
