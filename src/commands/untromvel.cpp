// SPDX-License-Identifier: MIT
#include "commands/untromvel.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace tromvel {
namespace {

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

// A name that fits no path is no file that could be opened.
bool name_output(const char* input, std::span<char> name, Refusal& refusal) noexcept {
    const std::size_t size = decoded_name_length(input);
    if (size == 0) {
        refusal = {Failure::no_default_name, input};
        return false;
    }
    if (size >= std::min(name.size(), PATH_SIZE)) {
        refusal = {Failure::open_output, std::string_view(input, size)};
        return false;
    }
    std::memcpy(name.data(), input, size);
    name[size] = '\0';
    return true;
}

constexpr Command UNTROMVEL{"untromvel", true, Writing::replace, name_output};

// Writes what `decoder` gave; should it have found damage, records it in `result` and returns
// false.
bool pass_on(const Decoder& decoder, std::span<const std::uint8_t> decoded, Output& out,
             Decoding& result) noexcept {
    if (!write_output(out, decoded)) {
        result.outcome = Outcome::write_failed;
        return false;
    }
    if (decoder.status != TROMVEL_INTACT) {
        result.damage =
            decoder.status == TROMVEL_BAD_ESCAPE ? Damage::bad_escape : Damage::flow_byte;
        result.at = decoder.damage_at;
        result.byte = decoder.damage_byte;
        return false;
    }
    return true;
}

} // namespace

std::size_t decoded_name_length(std::string_view input) noexcept {
    const std::string_view suffix = STREAM_SUFFIX;
    if (!input.ends_with(suffix) || input.size() == suffix.size() ||
        is_separator(input[input.size() - suffix.size() - 1])) {
        return 0;
    }
    return input.size() - suffix.size();
}

Decoding decode_file(Input& in, Output& out, const Kernel& kernel) noexcept {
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
            if (!pass_on(decoder, {decoded.data(), size}, out, result)) {
                return result;
            }
            std::memmove(window.data(), window.data() + ready, TRAILER_SIZE);
            held = TRAILER_SIZE;
        }
        // Damage among the bytes held back is damage, trailer or not: decoded ahead, it is
        // reported at once, where a line would otherwise wait for ever for a trailer after it.
        Decoder ahead = decoder;
        const std::size_t early = decode_with(kernel, ahead, {window.data(), held}, decoded.data());
        if (ahead.status != TROMVEL_INTACT) {
            (void)pass_on(ahead, {decoded.data(), early}, out, result);
            return result;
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
    Ends ends;
    const int status = open_ends(UNTROMVEL, argc, argv, ends);
    if (status != EXIT_OK) {
        return status;
    }
    const Decoding decoding = decode_file(ends.input, ends.output, kernel);
    const bool whole = decoding.outcome == Outcome::ok && decoding.damage == Damage::none;
    // The output's settings were saved after the input's were changed: should both be one
    // terminal, they go back in the other order, the input's last.
    const bool written = close_output(ends.output, whole);
    close_input(ends.input);

    Failure failure = Failure::write;
    if (decoding.outcome == Outcome::read_failed) {
        failure = Failure::read;
    } else if (decoding.outcome == Outcome::ok && decoding.damage != Damage::none) {
        failure = failure_of(decoding.damage);
    } else if (whole && written) {
        return EXIT_OK;
    }
    return report(failure, failure == Failure::write ? ends.output_path : ends.input_path,
                  decoding.at, decoding.byte);
}

} // namespace tromvel
