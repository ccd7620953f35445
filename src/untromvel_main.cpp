// SPDX-License-Identifier: MIT
#include "decode_cli.hpp"

int main(int argc, char** argv) {
    // What run_untromvel returns becomes the process's exit status, passed on unchanged.
    return tromvel::run_untromvel(argc, argv);
}
