# SPDX-License-Identifier: MIT
# IBM Z, big-endian (Debian s390x): cmake --toolchain cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triple s390x-linux-gnu)
set(qemu s390x)
set(TROMVEL_EXPECTED_KERNEL portable)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
