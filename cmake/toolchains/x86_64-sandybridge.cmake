# SPDX-License-Identifier: MIT
# x86-64 with AVX but not AVX2 (SandyBridge), under qemu:
# cmake --toolchain cmake/toolchains/x86_64-sandybridge.cmake
set(cpu SandyBridge)
set(kernel ssse3)
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-emulated.cmake)
