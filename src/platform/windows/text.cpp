// SPDX-License-Identifier: MIT
#include "platform/windows/text.hpp"

#include <cstdint>

namespace tromvel {
namespace {

// Converts text between UTF-16 and UTF-8 in buffers the caller owns, keeping no state between
// calls. Both directions go through one code point at a time: to_utf8 joins surrogate pairs and
// writes the bytes itself, while to_wide takes each point from decode_one and hands it to
// encode_one. Surrogates standing alone pass through both ways as ordinary three-byte points;
// other malformed UTF-8 becomes U+FFFD, one byte at a time.
constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_continuation(std::uint8_t byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

} // namespace

// `at` must be below text.size(), as the lead byte is read unchecked. `size` stays 1 on each
// failure, so a caller adding it moves on and tries the very next byte as a lead.
char32_t decode_one(std::string_view text, std::size_t at, std::size_t& size) noexcept {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    size = 1;
    if (lead < 0x80U) {
        return lead;
    }
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
        point = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        point = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        point = lead & 0x07U;
        least = 0x10000;
    } else {
        return REPLACEMENT;
    }
    if (text.size() - at < length) {
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[at + i]);
        if (!is_continuation(byte)) {
            return REPLACEMENT;
        }
        point = (point << 6U) | (byte & 0x3FU);
    }
    // `least` refuses overlong forms: E0 80 80 gives 0, below 0x800. F4 90 80 80 gives 0x110000,
    // past the last code point. ED A0 80 gives 0xD800 and is let through.
    if (point < least || point > 0x10FFFF) {
        return REPLACEMENT;
    }
    size = length;
    return point;
}

std::size_t to_utf8(const wchar_t* wide, std::span<char> out) noexcept {
    std::size_t at = 0;
    const auto put = [&out, &at](char32_t byte) {
        // One byte is kept back for the null.
        if (at + 1 >= out.size()) {
            return false;
        }
        out[at++] = static_cast<char>(byte);
        return true;
    };
    for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
        char32_t point = static_cast<char16_t>(wide[i]);
        // Looking one unit ahead reads at most the terminator, which is no low surrogate.
        if (is_high(point) && is_low(static_cast<char16_t>(wide[i + 1]))) {
            point =
                0x10000 + ((point - 0xD800) << 10U) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
            ++i;
        }
        bool fits = true;
        if (point < 0x80) {
            fits = put(point);
        } else if (point < 0x800) {
            fits = put(0xC0 | (point >> 6U)) && put(0x80 | (point & 0x3FU));
        } else if (point < 0x10000) {
            fits = put(0xE0 | (point >> 12U)) && put(0x80 | ((point >> 6U) & 0x3FU)) &&
                   put(0x80 | (point & 0x3FU));
        } else {
            fits = put(0xF0 | (point >> 18U)) && put(0x80 | ((point >> 12U) & 0x3FU)) &&
                   put(0x80 | ((point >> 6U) & 0x3FU)) && put(0x80 | (point & 0x3FU));
        }
        if (!fits) {
            return TOO_LONG;
        }
    }
    // Only an empty `wide` gets here with no room at all.
    if (out.empty()) {
        return TOO_LONG;
    }
    out[at] = '\0';
    return at;
}

std::size_t encode_one(char32_t point, wchar_t* out) noexcept {
    if (point >= 0x10000) {
        out[0] = static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10U));
        out[1] = static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FFU));
        return 2;
    }
    out[0] = static_cast<wchar_t>(point);
    return 1;
}

std::size_t to_wide(std::string_view text, std::span<wchar_t> out) noexcept {
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 0;
        const char32_t point = decode_one(text, i, size);
        i += size;
        // Checked first, since encode_one writes without knowing the buffer's end; equality fails
        // too, leaving a unit for the null.
        if (at + (point >= 0x10000 ? 2 : 1) >= out.size()) {
            return TOO_LONG;
        }
        at += encode_one(point, out.data() + at);
    }
    if (out.empty()) {
        return TOO_LONG;
    }
    out[at] = L'\0';
    return at;
}

} // namespace tromvel
