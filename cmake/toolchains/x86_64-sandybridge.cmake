# SPDX-License-Identifier: MIT
# x86-64 with AVX but not AVX2 (SandyBridge), under qemu:
# cmake --toolchain cmake/toolchains/x86_64-sandybridge.cmake
# Less the system features that qemu does not emulate and would warn of on every run.
set(cpu SandyBridge,-x2apic,-tsc-deadline)
set(kernel ssse3)
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-emulated.cmake)
