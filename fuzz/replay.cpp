// SPDX-License-Identifier: MIT
// Runs a fuzz target over files and folders of inputs without libFuzzer, so that any compiler's
// build runs the corpus as an ordinary test. Usage: <target>_replay PATH...
#include "fuzz_target.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool replay(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        (void)std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        bytes.insert(bytes.end(), block, block + got);
    }
    (void)std::fclose(file);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::ptrdiff_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            const std::filesystem::directory_iterator entries(path);
            inputs += std::count_if(begin(entries), end(entries),
                                    [](const auto& entry) { return replay(entry.path()); });
        } else if (replay(path)) {
            ++inputs;
        } else {
            return 1;
        }
    }
    (void)std::printf("%td inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
