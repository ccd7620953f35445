# SPDX-License-Identifier: MIT
# x86-64 with SSSE3 but neither SSE4.1 nor POPCNT (Conroe), under qemu:
# cmake --toolchain cmake/toolchains/x86_64-conroe.cmake
set(cpu Conroe)
set(kernel ssse3)
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-emulated.cmake)
