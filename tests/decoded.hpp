// SPDX-License-Identifier: MIT
// A stream decoded by one kernel in pieces, and all that it gave, to hold against the C decoder.
#pragma once

#include "kernels/kernel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tromvel::test {

// The bytes, each call's count and the decoder's fields, before and after
// tromvel_decode_finish.
struct Decoded {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> counts;
    std::uint64_t taken = 0;
    int status = 0;
    std::uint64_t damage_at = 0;
    std::uint8_t damage_byte = 0;
    std::uint8_t in_escape = 0;
    int finished = 0;
    std::uint64_t finished_at = 0;

    bool operator==(const Decoded&) const = default;
};

// Equal but for how the calls shared the bytes out.
inline bool same_result(Decoded a, Decoded b) {
    a.counts.clear();
    b.counts.clear();
    return a == b;
}

// Decodes `stream` in pieces ending at `cuts` (ascending) and then at its end. Each piece sits
// `offset` bytes into a buffer that ends with it, its output likewise, so that a sanitizer sees
// any access past either.
inline Decoded decode_in_pieces(const Kernel& kernel, std::span<const std::uint8_t> stream,
                                const std::vector<std::size_t>& cuts = {}, std::size_t offset = 0) {
    Decoder decoder;
    tromvel_decoder_init(&decoder);
    Decoded outcome;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        std::vector<std::uint8_t> in(offset + to - from);
        std::ranges::copy(stream.subspan(from, to - from), in.begin() + static_cast<long>(offset));
        std::vector<std::uint8_t> out(in.size());
        const std::size_t got =
            decode_with(kernel, decoder, std::span(in).subspan(offset), out.data() + offset);
        outcome.counts.push_back(got);
        outcome.bytes.insert(outcome.bytes.end(), out.begin() + static_cast<long>(offset),
                             out.begin() + static_cast<long>(offset + got));
        from = to;
    }
    outcome.taken = decoder.taken;
    outcome.status = decoder.status;
    outcome.damage_at = decoder.damage_at;
    outcome.damage_byte = decoder.damage_byte;
    outcome.in_escape = decoder.in_escape;
    outcome.finished = tromvel_decode_finish(&decoder);
    outcome.finished_at = decoder.damage_at;
    return outcome;
}

// Cuts of a stream of `size` bytes into pieces of `length`, the last perhaps shorter.
inline std::vector<std::size_t> cuts_every(std::size_t length, std::size_t size) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = length; at < size; at += length) {
        cuts.push_back(at);
    }
    return cuts;
}

} // namespace tromvel::test
