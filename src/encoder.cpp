#include "encoder.hpp"

#include <algorithm>

namespace tromvel {

static_assert(ENCODED_MAX == 2 * CHUNK_SIZE, "a chunk of nothing but special bytes must fit");
static_assert(TRAILER_SIZE == ENCODED_MAX, "the trailer is the whole encoded buffer");

std::size_t encode_chunk(std::span<const std::uint8_t> chunk, Encoded out) noexcept {
    std::size_t n = 0;
    for (const std::uint8_t byte : chunk) {
        if (is_special(byte)) {
            out[n++] = ESC;
            out[n++] = escape_code(byte);
        } else {
            out[n++] = byte;
        }
    }
    return n;
}

bool write_trailer(std::FILE* out, Encoded buffer) noexcept {
    std::ranges::fill(buffer, std::uint8_t{0});
    return std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
}

} // namespace tromvel
