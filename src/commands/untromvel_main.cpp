// SPDX-License-Identifier: MIT
#include "commands/untromvel.hpp"

int main(int argc, char** argv) {
    return tromvel::run_untromvel(argc, argv);
}
