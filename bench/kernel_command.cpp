// SPDX-License-Identifier: MIT
// tromvel or untromvel with the kernel named, in place of the one the processor would get, to
// measure each kernel in whole runs. Usage: kernel_command tromvel|untromvel KERNEL <input>
// [<output>]
#include "commands/tromvel.hpp"
#include "commands/untromvel.hpp"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool encoding = argc >= 3 && std::strcmp(argv[1], "tromvel") == 0;
    const bool decoding = argc >= 3 && std::strcmp(argv[1], "untromvel") == 0;
    if (!encoding && !decoding) {
        (void)std::fputs("usage: kernel_command tromvel|untromvel KERNEL <input> [<output>]\n",
                         stderr);
        return 2;
    }
    for (const tromvel::Kernel& kernel : tromvel::ALL_KERNELS) {
        if (std::strcmp(argv[2], kernel.name) != 0) {
            continue;
        }
        if (!kernel.supported()) {
            (void)std::fprintf(stderr, "kernel_command: this processor does not run %s\n", argv[2]);
            return 2;
        }
        // The command's own arguments, with the kernel's name where its name would be.
        return encoding ? tromvel::run_tromvel(argc - 2, argv + 2, kernel)
                        : tromvel::run_untromvel(argc - 2, argv + 2, kernel);
    }
    (void)std::fputs("kernel_command: no such kernel: ", stderr);
    (void)std::fputs(argv[2], stderr);
    (void)std::fputc('\n', stderr);
    return 2;
}
