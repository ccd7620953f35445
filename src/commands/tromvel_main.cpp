// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"

// Passes the arguments through; the omitted kernel makes best_kernel() run here, before any file
// opens.
int tromvel::command_main(int argc, const char* const* argv) noexcept {
    return tromvel::run_tromvel(argc, argv);
}
