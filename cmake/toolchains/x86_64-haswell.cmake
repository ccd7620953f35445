# SPDX-License-Identifier: MIT
# x86-64 with AVX2 and POPCNT but no AVX-512 (Haswell), under qemu:
# cmake --toolchain cmake/toolchains/x86_64-haswell.cmake
# Less the system features that qemu does not emulate and would warn of on every run.
set(cpu Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm)
set(kernel avx2)
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-emulated.cmake)
