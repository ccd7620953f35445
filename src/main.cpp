// SPDX-License-Identifier: MIT
#include "cli.hpp"

// Passes the arguments on unchanged; what tromvel::run returns becomes the process's exit status.
int main(int argc, char** argv) {
    return tromvel::run(argc, argv);
}
