// SPDX-License-Identifier: MIT
// The command line of the receiving side: untromvel <input> [<output>].
#pragma once

#include "commands/command.hpp"
#include "commands/report.hpp"
#include "kernels/kernel.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tromvel {

// Stream bytes read and decoded at a time: as many as the input stream's buffer holds, so that
// the stream reads them straight into the window instead of copying them through its buffer.
inline constexpr std::size_t DECODE_BLOCK = STREAM_BUFFER_SIZE;

// The default output name, `input` without its final STREAM_SUFFIX: how many bytes it keeps,
// or 0 where there is none (another ending, or a last component that is the suffix alone).
std::size_t decoded_name_length(std::string_view input) noexcept;

// What is wrong with a stream: the decoder's finding, or a missing trailer.
enum class Damage { none, bad_escape, flow_byte, cut_escape, no_trailer };

struct Decoding {
    Outcome outcome;
    Damage damage;
    std::uint64_t at; // the damaged byte's offset in the stream, counted from 0
    std::uint8_t byte;
};

// Decodes the stream of `in` into `out`, holding back its last TRAILER_SIZE bytes, which must be
// zeros; stops at the first failure or damage, having written what came before it. Damage among
// the bytes held back counts as soon as they are read.
Decoding decode_file(Input& in, Output& out, const Kernel& kernel = best_kernel()) noexcept;

// The whole process, with the kernel chosen once at its start: returns its exit status.
int run_untromvel(int argc, const char* const* argv, const Kernel& kernel = best_kernel()) noexcept;

} // namespace tromvel
