// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"

int main(int argc, char** argv) {
    return tromvel::run(argc, argv);
}
