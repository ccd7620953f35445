// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace tromvel {
namespace {

// Copies the input out as an escaped stream, one chunk at a time. run opens both ends as TROMVEL
// describes them and hands them to convert_streams, which lets convert_file do the copying, then
// closes both and turns the Outcome into an exit status. The trailer goes out through the same
// buffer as the encoded chunks, so it must come after the last of them.
static_assert(sizeof(OutputName::bytes) <= DEFAULT_NAME_SIZE, "the default name has room");

bool name_output(const char* input, std::span<char> name, Refusal& refusal) noexcept {
    const OutputName named = default_output_name(input);
    // The whole array is copied, however short the path, so `name` must have room for all of it.
    std::memcpy(name.data(), named.bytes.data(), named.bytes.size());
    if (named.outside_input_folder) {
        refusal = {Failure::outside_input_folder, name.data()};
        return false;
    }
    return true;
}

constexpr Command TROMVEL{"tromvel", false, Writing::replace, name_output};

} // namespace

bool write_trailer(Output& out, Encoded buffer) noexcept {
    std::ranges::fill(buffer, std::uint8_t{0});
    return write_output(out, buffer);
}

OutputName default_output_name(const char* input) noexcept {
    OutputName name{};
    std::size_t keep = 0;
    while (keep < NAME_KEEP && input[keep] != '\0') {
        ++keep;
    }
    keep = name_cut(input, keep);
    // A cut just after a separator leaves only the suffix as the file's name: one name for
    // every long name in that folder.
    name.outside_input_folder = input[keep] != '\0' && keep > 0 && is_separator(input[keep - 1]);
    for (const char* rest = input + keep; *rest != '\0' && !name.outside_input_folder; ++rest) {
        name.outside_input_folder = is_separator(*rest);
    }
    std::memcpy(name.bytes.data(), input, keep);
    std::memcpy(name.bytes.data() + keep, STREAM_SUFFIX, sizeof STREAM_SUFFIX);
    return name;
}

Outcome convert_file(Input& in, Output& out, const Kernel& kernel) noexcept {
    std::array<std::uint8_t, CHUNK_SIZE> chunk;
    std::array<std::uint8_t, ENCODED_MAX> encoded;
    bool failed = false;
    while (!failed) {
        const std::size_t got = read_input(in, chunk, failed);
        if (got == 0) {
            break;
        }
        const std::size_t size = encode_chunk_with(kernel, {chunk.data(), got}, encoded);
        if (!write_output(out, {encoded.data(), size})) {
            return Outcome::write_failed;
        }
    }
    if (failed || input_failed(in)) {
        // Ended so that no receiver takes what came for whole: an escape that none decodes,
        // then the trailer, after which a line's receiver stops.
        const std::array<std::uint8_t, 2> cut{ESC, CUT_CODE};
        if (write_output(out, cut)) {
            (void)write_trailer(out, encoded);
        }
        return Outcome::read_failed;
    }
    return write_trailer(out, encoded) ? Outcome::ok : Outcome::write_failed;
}

int convert_streams(Input& in, Output& out, const char* input_path, const char* output_path,
                    const Kernel& kernel) noexcept {
    Outcome outcome = convert_file(in, out, kernel);
    close_input(in);
    // A stream cut by a failed read never takes the place of a whole one.
    if (!close_output(out, outcome == Outcome::ok) && outcome == Outcome::ok) {
        outcome = Outcome::write_failed;
    }
    switch (outcome) {
    case Outcome::ok:
        return EXIT_OK;
    case Outcome::read_failed:
        return report(Failure::read, input_path);
    case Outcome::write_failed:
        return report(Failure::write, output_path);
    }
    return EXIT_IO_FAILED;
}

int run_tromvel(int argc, const char* const* argv, const Kernel& kernel) noexcept {
    Ends ends;
    const int status = open_ends(TROMVEL, argc, argv, ends);
    if (status != EXIT_OK) {
        return status;
    }
    return convert_streams(ends.input, ends.output, ends.input_path, ends.output_path, kernel);
}

} // namespace tromvel
