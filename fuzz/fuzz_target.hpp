// SPDX-License-Identifier: MIT
// What libFuzzer calls, and the replay driver in its place; and the check of a property, whose
// failure ends the run as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}
