# SPDX-License-Identifier: MIT
# x86-64 without AVX (Westmere), under qemu: cmake --toolchain cmake/toolchains/x86_64-westmere.cmake
set(cpu Westmere)
set(kernel ssse3)
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-emulated.cmake)
