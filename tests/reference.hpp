// SPDX-License-Identifier: MIT
// What the tests hold the code to: the stream format written out plainly, and inputs for it.
#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace tromvel::test {

inline std::string escaped(std::string_view input) {
    std::string out;
    for (const char c : input) {
        switch (c) {
        case '\x11':
            out += '\x1b';
            out += '\x00';
            break;
        case '\x13':
            out += '\x1b';
            out += '\x01';
            break;
        case '\x1b':
            out += '\x1b';
            out += '\x1b';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads escaped bytes (without the trailer) back; nullopt where they are no escaped stream.
inline std::optional<std::string> decoded(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '\x11' || c == '\x13') {
            return std::nullopt;
        }
        if (c != '\x1b') {
            out += c;
            continue;
        }
        if (++i == escaped.size()) {
            return std::nullopt;
        }
        switch (escaped[i]) {
        case '\x00':
            out += '\x11';
            break;
        case '\x01':
            out += '\x13';
            break;
        case '\x1b':
            out += '\x1b';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

inline std::string stream_of(std::string_view input) {
    return escaped(input) + std::string(2048, '\0');
}

// Uniform bytes, or bytes where the three special values crowd in with a density of its own.
inline std::string random_input(std::mt19937& rng, std::size_t size) {
    static constexpr char specials[] = {'\x11', '\x13', '\x1b'};
    const double density = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const bool uniform = std::bernoulli_distribution(0.3)(rng);
    std::bernoulli_distribution special(density);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> which(0, 2);
    std::string out(size, '\0');
    for (char& c : out) {
        c = !uniform && special(rng) ? specials[which(rng)] : static_cast<char>(byte(rng));
    }
    return out;
}

} // namespace tromvel::test
