// SPDX-License-Identifier: MIT
#include "commands/untromvel.hpp"

// Passes the arguments through run_command to run_untromvel, which picks its default kernel.
int main(int argc, char** argv) {
    return tromvel::run_command(argc, argv, [](int count, const char* const* arguments) noexcept {
        return tromvel::run_untromvel(count, arguments);
    });
}
