# SPDX-License-Identifier: MIT
# Shared by the x86-64 toolchain files: this machine's own compiler, with the tests run by qemu
# on the emulated processor `cpu`, where the encoder must choose the kernel `kernel`.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(TROMVEL_QEMU qemu-x86_64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TROMVEL_QEMU} -cpu ${cpu})
set(TROMVEL_EXPECTED_KERNEL ${kernel})
