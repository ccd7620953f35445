// SPDX-License-Identifier: MIT
#include "platform/windows/text.hpp"

#include <array>
#include <cstdint>

namespace tromvel {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Bytes 0x80 to 0xBF, whose top two bits are 10.
bool is_continuation(std::uint8_t byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

} // namespace

char32_t decode_one(std::string_view text, std::size_t at, std::size_t& size) noexcept {
    // Indexed by length, the least point that needs so many bytes: E0 80 80 gives 0, under 0x800,
    // and is refused as overlong.
    constexpr std::array<char32_t, 5> LEAST = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<std::uint8_t>(text[at]);
    // Stays 1 on every refusal, so a caller resumes at the very next byte and a broken sequence
    // costs one U+FFFD for each byte refused.
    size = 1;
    if (lead < 0x80U) {
        return lead;
    }
    const std::size_t length = lead >= 0xF0U ? 4 : lead >= 0xE0U ? 3 : 2;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only points past
    // 0x10FFFF. `at` must lie inside `text`, or the subtraction wraps.
    if (lead < 0xC2U || lead > 0xF4U || text.size() - at < length) {
        return REPLACEMENT;
    }
    char32_t point = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[at + i]);
        if (!is_continuation(byte)) {
            return REPLACEMENT;
        }
        point = (point << 6U) | (byte & 0x3FU);
    }
    // Surrogates pass on purpose: ED A0 80 gives 0xD800, so a lone one written by to_utf8 comes
    // back.
    if (point < LEAST[length] || point > 0x10FFFF) {
        return REPLACEMENT;
    }
    size = length;
    return point;
}

std::size_t to_utf8(const wchar_t* wide, std::span<char> out) noexcept {
    constexpr std::array<char32_t, 5> LEAD = {0, 0, 0xC0, 0xE0, 0xF0};
    std::size_t at = 0;
    for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
        char32_t point = static_cast<char16_t>(wide[i]);
        // Reading one unit ahead is within bounds: at worst it is the null, which is no low
        // surrogate.
        if (is_high(point) && is_low(static_cast<char16_t>(wide[i + 1]))) {
            point =
                0x10000 + ((point - 0xD800) << 10U) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        }
        const std::size_t size = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        // `>=` keeps one byte for the null.
        if (at + size >= out.size()) {
            return TOO_LONG;
        }
        // Filled from the last byte back, leaving the top bits for the lead: 0x20AC gives AC, 82,
        // then 2 | 0xE0 = E2.
        for (std::size_t last = size - 1; last > 0; --last, point >>= 6U) {
            out[at + last] = static_cast<char>(0x80U | (point & 0x3FU));
        }
        out[at] = static_cast<char>(LEAD[size] | point);
        at += size;
    }
    // Reached with no room only when `wide` is empty too; the null still needs a place.
    if (out.empty()) {
        return TOO_LONG;
    }
    out[at] = '\0';
    return at;
}

std::size_t encode_one(char32_t point, wchar_t* out) noexcept {
    if (point >= 0x10000) {
        // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten 0x200 give
        // DE00.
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
        // Counted before encode_one writes, since that checks no bounds; one unit is kept for the
        // null.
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
