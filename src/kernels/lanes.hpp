// SPDX-License-Identifier: MIT
// What a lane type must offer the algorithms of vector_encode.hpp and vector_decode.hpp, and
// what an x86 instruction type must offer the lanes of x86_lanes.hpp and x86_decode_lanes.hpp.
//
// A lane type chooses its way through the algorithms by flags, each a static constexpr bool,
// read by its value (absent is false): `expands`, `compacts`, `classify_ahead`. Each way then
// asks for the functions below. Functions that stand in for a part of a way (escape_block,
// compress) or make it cheaper (count_below; pairs and store_codes where compacting) are used
// where they are there. The algorithms ask these concepts, never a lane type's members, which
// hooks a type has.
//
// Lane functions marked "on the object" are called on one object of V made for each call, so
// that a lane type can keep its constants in registers.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tromvel::kernels {

// What marks(v) and suspects(v) give: a vector with its marked lanes all ones, or a mask.
template <class V>
using Marks = decltype(std::declval<const V&>().suspects(std::declval<typename V::Reg>()));

template <class V>
concept Expands = requires {
    requires V::expands;
};
template <class V>
concept Compacts = requires {
    requires V::compacts;
};
// It has the registers to hold one block's vectors and marks while the block before it is
// written.
template <class V>
concept ClassifiesAhead = requires {
    requires V::classify_ahead;
};

// Both ways: width bytes in a Reg; a block of V::block vectors is 64 bytes; runs free of
// special bytes are tested V::run vectors at a time.
template <class V>
concept Lanes = requires(const V lanes, typename V::Reg v, Marks<V> marks,
                         const Marks<V> (&block)[V::block], const std::uint8_t* in,
                         std::uint8_t* out) {
    requires V::block == 64 / V::width && 64 % V::width == 0;
    requires V::run >= 1;
    // Unaligned, width bytes.
    { V::load(in) } -> std::same_as<typename V::Reg>;
    V::store(out, v);
    // On the object: marks every lane that holds 0x11, 0x13 or 0x1B, and perhaps others.
    lanes.suspects(v);
    // The lanes marked in either.
    { V::either(marks, marks) } -> std::same_as<Marks<V>>;
    // An integer with a bit for each marked lane.
    { V::mask(marks) } -> std::unsigned_integral;
    // For the marks of a block's vectors, 64 bits: bit i for the block's byte i.
    { V::block_mask(block) } -> std::same_as<std::uint64_t>;
};

// How many of the n lowest bits of a mask are set, where that is cheaper than counting all
// eight groups of a block at once.
template <class V>
concept CountsBelow = requires(std::uint64_t mask, std::size_t n) {
    { V::count_below(mask, n) } -> std::same_as<std::size_t>;
};

// The byte shuffle of blocks through patterns: split(v, m, g), on the object, puts one Group
// (16 bytes) per 8 bytes of v, whose marks are m: the 8 bytes, special ones as 0x1B or as
// they are (the encoder's and the decoder's), in lanes 0-7, and a byte for each in lanes 8-15;
// expand(o, g, p) stores at o the 16 bytes that the pattern p (16 aligned lane numbers, 0x80
// for zero) picks from g.
template <class V>
concept Expanding = requires(typename V::Group group, const std::uint8_t* pattern,
                             std::uint8_t* out) {
    V::expand(out, group, pattern);
};

// On the object: for a vector of special bytes only, stores its 2 * width escaped bytes.
template <class V>
concept StoresPairs = requires(const V lanes, std::uint8_t* out, typename V::Reg v) {
    lanes.store_pairs(out, v);
};

// On the object: encodes the 64 bytes at `in`, which it reads only, into `out`, within
// out[0, 128), and returns the end of what it wrote; in place of the patterns.
template <class V>
concept EscapesBlocks = requires(const V lanes, const std::uint8_t* in, std::uint8_t* out) {
    { lanes.escape_block(in, out) } -> std::same_as<std::uint8_t*>;
};

template <class V>
concept SplitsForEncoding = requires(const V lanes, typename V::Reg v, Marks<V> marks,
                                     typename V::Group (&groups)[V::width / 8]) {
    lanes.split(v, marks, groups);
};

// Vector by vector: `all` is the mask with every lane marked, and first(mask) the first lane
// marked, or width if none is, without a branch.
template <class V>
concept VectorByVector = StoresPairs<V> &&
    requires(decltype(V::mask(std::declval<Marks<V>>())) mask) {
    { V::all } -> std::convertible_to<decltype(mask)>;
    { V::first(mask) } -> std::same_as<std::size_t>;
};

// The encoder's lanes: vector by vector, or, with `expands`, blocks through the patterns or
// through escape_block.
template <class V>
concept EncodeLanes = Lanes<V> && requires(const V lanes, typename V::Reg v) {
    // On the object: marks exactly the lanes that hold 0x11, 0x13 or 0x1B.
    { lanes.marks(v) } -> std::same_as<Marks<V>>;
} &&(Expands<V> ? EscapesBlocks<V> || (Expanding<V> && SplitsForEncoding<V> && StoresPairs<V>)
                : VectorByVector<V>);

// On the object: pairs(b), whether the block b is 32 escapes, each a 0x1B and a code, 0x00,
// 0x01 or 0x1B; store_codes(out, b), for such a block, the 32 bytes that it decodes to.
template <class V>
concept StoresCodes = requires(const V lanes, const typename V::Reg (&block)[V::block],
                               std::uint8_t* out) {
    { lanes.pairs(block) } -> std::same_as<bool>;
    lanes.store_codes(out, block);
};

// On the object: decoded_groups(v, g) puts one Group per 8 bytes: the 8 bytes in lanes 0-7,
// and each decoded as an escape's code in lanes 8-15 (what it gives for a byte that is no code
// is never kept).
template <class V>
concept SplitsForDecoding = requires(const V lanes, typename V::Reg v,
                                     typename V::Group (&groups)[V::width / 8]) {
    lanes.decoded_groups(v, groups);
};

// On the object: compress(out, b, starts, codes) does for the block b, whose escapes start
// at the bits of `starts` and have their codes at those of `codes`, what the patterns do.
template <class V>
concept Compresses = requires(const V lanes, const typename V::Reg (&block)[V::block],
                              std::uint64_t starts, std::uint64_t codes, std::uint8_t* out) {
    lanes.compress(out, block, starts, codes);
};

// The decoder's lanes, on the object: flows(v) marks the lanes that hold 0x11 or 0x13,
// escapes(v) those that hold 0x1B. Without `compacts`, blocks escape by escape, with pairs and
// store_codes for blocks of escapes alone. With it, blocks through the patterns, or through
// compress, where valid_codes(v) marks the lanes that hold 0x00, 0x01 or 0x1B.
template <class V>
concept DecodeLanes = Lanes<V> && requires(const V lanes, typename V::Reg v) {
    { lanes.flows(v) } -> std::same_as<Marks<V>>;
    { lanes.escapes(v) } -> std::same_as<Marks<V>>;
} &&(Compacts<V> || StoresCodes<V>)&&(!Compacts<V> || (requires(const V lanes, typename V::Reg v) {
    { lanes.valid_codes(v) } -> std::same_as<Marks<V>>;
} && (Compresses<V> || (Expanding<V> && SplitsForDecoding<V>))));

// The x86 instructions that X86Lanes is written over: load, store and splat; equal, either and
// both (byte compare, or, and); halve16, each 16-bit lane shifted right by one; movemask; and
// store_interleaved(out, a, b), which stores a0 b0 a1 b1 ... for 2 * width bytes.
template <class I>
concept X86Instructions = requires(typename I::Reg a, typename I::Reg b, const std::uint8_t* in,
                                   std::uint8_t* out, std::uint8_t byte) {
    requires I::width == 16 || I::width == 32;
    { I::load(in) } -> std::same_as<typename I::Reg>;
    I::store(out, a);
    { I::splat(byte) } -> std::same_as<typename I::Reg>;
    { I::equal(a, b) } -> std::same_as<typename I::Reg>;
    { I::either(a, b) } -> std::same_as<typename I::Reg>;
    { I::both(a, b) } -> std::same_as<typename I::Reg>;
    { I::halve16(a) } -> std::same_as<typename I::Reg>;
    { I::movemask(a) } -> std::same_as<int>;
    I::store_interleaved(out, a, b);
};

// Besides, for X86TableLanes and X86CompactLanes: lookup(table, v) (pshufb: table's byte
// v & 15 in each 16-byte lane, or zero where v has its top bit set), table(bytes) (the 16
// bytes in every 16-byte lane), split(bytes, codes, g), which puts into one Group per 8 lanes
// 8 lanes of bytes and then the same 8 of codes, and expand.
template <class I>
concept X86Shuffles = X86Instructions<I> && Expanding<I> &&
    requires(typename I::Reg v, const std::uint8_t (&bytes)[16],
             typename I::Group (&groups)[I::width / 8]) {
    { I::table(bytes) } -> std::same_as<typename I::Reg>;
    { I::lookup(v, v) } -> std::same_as<typename I::Reg>;
    I::split(v, v, groups);
};

// Besides, for X86DecodeLanes: odd_bytes(a, b), the odd lanes of a, then those of b, in one
// vector; splat16 and equal16, as splat and equal for 16-bit lanes.
template <class I>
concept X86DecodeInstructions = X86Instructions<I> &&
    requires(typename I::Reg a, typename I::Reg b, std::uint16_t pair) {
    { I::odd_bytes(a, b) } -> std::same_as<typename I::Reg>;
    { I::splat16(pair) } -> std::same_as<typename I::Reg>;
    { I::equal16(a, b) } -> std::same_as<typename I::Reg>;
};

} // namespace tromvel::kernels
