// SPDX-License-Identifier: MIT
#include "commands/tromvel.hpp"

#ifdef _WIN32
// Windows hands the arguments over as they are, UTF-16, only to wmain.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    return tromvel::run_command(argc, argv, [](int count, const char* const* arguments) noexcept {
        return tromvel::run(count, arguments);
    });
}
