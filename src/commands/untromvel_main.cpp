// SPDX-License-Identifier: MIT
#include "commands/untromvel.hpp"

// Forwards to the decoding run, whose exit status becomes the result unchanged; best_kernel()
// fills the omitted argument.
int tromvel::command_main(int argc, const char* const* argv) noexcept {
    return tromvel::run_untromvel(argc, argv);
}
