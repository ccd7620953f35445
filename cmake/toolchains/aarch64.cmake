# SPDX-License-Identifier: MIT
# 64-bit ARM (Debian arm64): cmake --toolchain cmake/toolchains/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
set(qemu aarch64)
set(TROMVEL_EXPECTED_KERNEL neon)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
