// SPDX-License-Identifier: MIT
// The escaped stream: every byte as itself, except DC1, DC3 and ESC, which become ESC and a code;
// TRAILER_SIZE zero bytes end it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <tromvel/decode.h>

namespace tromvel {

inline constexpr std::size_t CHUNK_SIZE = 1024;
inline constexpr std::size_t ENCODED_MAX = 2 * CHUNK_SIZE;
inline constexpr std::size_t TRAILER_SIZE = 2048;

inline constexpr std::uint8_t DC1 = 0x11;
inline constexpr std::uint8_t DC3 = 0x13;
inline constexpr std::uint8_t ESC = 0x1B;

// How the name of a stream ends.
inline constexpr char STREAM_SUFFIX[] = ".zqs";

// The buffer that takes one chunk's encoding, and later the trailer.
using Encoded = std::span<std::uint8_t, ENCODED_MAX>;

constexpr bool is_special(std::uint8_t byte) noexcept {
    return byte == DC1 || byte == DC3 || byte == ESC;
}

// The byte that follows ESC in place of a special byte.
constexpr std::uint8_t escape_code(std::uint8_t special) noexcept {
    return special == DC1 ? 0x00 : special == DC3 ? 0x01 : ESC;
}

// What follows ESC where the sender's read failed (CAN, cancel): no escape code, and neither DC1
// nor DC3, so the cut stream still crosses the line, and every decoder reports damage there.
inline constexpr std::uint8_t CUT_CODE = 0x18;

static_assert(!is_special(CUT_CODE) && CUT_CODE != escape_code(DC1) &&
                  CUT_CODE != escape_code(DC3) && CUT_CODE != escape_code(ESC),
              "a cut is no escape and crosses the line");
static_assert(ENCODED_MAX == 2 * CHUNK_SIZE, "a chunk of nothing but special bytes must fit");
static_assert(TRAILER_SIZE == ENCODED_MAX, "the trailer is the whole encoded buffer");
static_assert(TRAILER_SIZE == TROMVEL_TRAILER_SIZE, "the C decoder knows the same trailer");
static_assert(CUT_CODE == TROMVEL_CUT_CODE, "the C decoder knows the same cut");

// The decoder of include/tromvel/decode.h, which every kernel's decoder must agree with.
using Decoder = tromvel_decoder;

// The reference encoder: at most CHUNK_SIZE bytes of `in` into `out`, which has room for twice
// as many; returns how many bytes it wrote. Every kernel gives the same bytes.
std::size_t encode_reference(const std::uint8_t* in, std::size_t size, std::uint8_t* out) noexcept;

} // namespace tromvel
