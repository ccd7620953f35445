# SPDX-License-Identifier: MIT
# 32-bit ARM with hardware floating point (Debian armhf): cmake --toolchain cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(triple arm-linux-gnueabihf)
set(qemu arm)
set(TROMVEL_EXPECTED_KERNEL portable)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
