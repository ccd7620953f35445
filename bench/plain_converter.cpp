// SPDX-License-Identifier: MIT
// The straightforward converter, to measure against: the per-byte loop and the streams' own
// buffers. Usage: plain_converter <input> <output>
#include "commands/tromvel.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fputs("usage: plain_converter <input> <output>\n", stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror("plain_converter");
        return 1;
    }
    tromvel::Input in_end{in};
    tromvel::Output out_end{out};
    const tromvel::Outcome outcome =
        tromvel::convert_file(in_end, out_end, tromvel::REFERENCE_KERNEL);
    (void)std::fclose(in);
    return std::fclose(out) == 0 && outcome == tromvel::Outcome::ok ? 0 : 3;
}
