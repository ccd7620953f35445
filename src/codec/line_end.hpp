// SPDX-License-Identifier: MIT
// Where a stream read from a line ends. A line has no end of file: a stream is taken to have
// ended once the line has been quiet for LINE_QUIET_MS after TRAILER_SIZE zeros; before that, a
// read waits however long. The platform only waits on its line; this rule is the stream's.
#pragma once

#include "codec/format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tromvel {

inline constexpr int LINE_QUIET_MS = 1000;

// What one wait on a line gave: bytes, a quiet LINE_QUIET_MS, a hang-up, or a failure.
enum class LineWait { bytes, quiet, hung_up, failed };

struct LineWaited {
    LineWait what;
    std::size_t size; // the bytes, for LineWait::bytes
};

// How many of the bytes received last were zeros.
class LineEnd {
public:
    // Whether a quiet line now ends the stream.
    [[nodiscard]] bool may_end() const noexcept { return zeros_at_end_ >= TRAILER_SIZE; }

    void received(std::span<const std::uint8_t> bytes) noexcept {
        std::size_t zeros = 0;
        while (zeros < bytes.size() && bytes[bytes.size() - 1 - zeros] == 0) {
            ++zeros;
        }
        zeros_at_end_ = zeros == bytes.size() ? zeros_at_end_ + zeros : zeros;
    }

private:
    std::uint64_t zeros_at_end_ = 0;
};

// Reads what the line brings next into `buffer`, through `wait(buffer, quiet_ms)`, which waits
// at most `quiet_ms` for bytes (-1: however long): returns how many bytes, 0 once the stream has
// ended (or the line hung up), or -1 if reading failed.
template <typename Wait>
std::ptrdiff_t read_line(LineEnd& end, std::span<std::uint8_t> buffer, Wait wait) noexcept {
    for (;;) {
        const LineWaited waited = wait(buffer, end.may_end() ? LINE_QUIET_MS : -1);
        switch (waited.what) {
        case LineWait::bytes:
            end.received(buffer.first(waited.size));
            return static_cast<std::ptrdiff_t>(waited.size);
        case LineWait::quiet:
            if (end.may_end()) {
                return 0;
            }
            break;
        case LineWait::hung_up:
            return 0;
        case LineWait::failed:
            return -1;
        }
    }
}

} // namespace tromvel
