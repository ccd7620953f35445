// SPDX-License-Identifier: MIT
// What libFuzzer calls, and the replay driver in its place.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
