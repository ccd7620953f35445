// SPDX-License-Identifier: MIT
// The process's entry on POSIX systems, linked only into the executables. The arguments come as
// the user's locale has them, which is taken to be UTF-8.
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    return tromvel::command_main(argc, argv);
}
