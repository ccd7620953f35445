# SPDX-License-Identifier: MIT
# This machine's own compiler, with the tests run by qemu on an x86-64 processor without AVX2
# (Westmere), so that the kernel choice meets a processor that lacks it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(TROMVEL_QEMU qemu-x86_64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TROMVEL_QEMU} -cpu Westmere)
