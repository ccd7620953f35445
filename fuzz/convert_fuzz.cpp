// SPDX-License-Identifier: MIT
// The whole copy over memory streams, for an input of any length: the escaped input and the
// trailer, and nothing else.
#include "commands/tromvel.hpp"
#include "fuzz_target.hpp"
#include "memory_stream.hpp"
#include "reference.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tromvel;
    test::MemoryFile in;
    in.data.assign(reinterpret_cast<const char*>(data), size);
    test::MemoryFile out;
    std::FILE* in_stream = test::open_memory(in, "r");
    std::FILE* out_stream = test::open_memory(out, "w");
    if (in_stream == nullptr || out_stream == nullptr) {
        std::abort();
    }
    Input in_end{in_stream};
    Output out_end{out_stream};
    const Outcome outcome = convert_file(in_end, out_end);
    (void)std::fclose(in_stream);
    (void)std::fclose(out_stream);
    if (outcome != Outcome::ok || out.data != test::stream_of(in.data)) {
        std::abort();
    }
    return 0;
}
