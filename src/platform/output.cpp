// SPDX-License-Identifier: MIT
// Closing the output, the same on every system: a new file, one written in place, or any other.
#include "platform/platform.hpp"
#include "platform/primitives.hpp"

#include <cstdio>

namespace tromvel {

bool close_output(Output& output, bool whole) noexcept {
    NativeOutput& native = output.native;
    std::FILE* const out = output.stream;
    output.stream = nullptr;
    if (is_new_file(native)) {
        return close_new_file(native, out, whole);
    }
    if (out == nullptr) {
        return false;
    }
    return is_in_place(native) ? close_in_place(native, out, whole)
                               : close_as_is(native, out, whole);
}

} // namespace tromvel
