# SPDX-License-Identifier: MIT
# Windows on x86-64, built by Debian's mingw-w64 and tested under wine:
#   cmake -S . -B build-windows --toolchain cmake/toolchains/mingw-w64-x86_64.cmake
# The -posix compilers, whose C++ library has std::thread and std::mutex (GoogleTest needs
# them); linked statically, so that the .exe need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The stack protector's and fortification's functions are in libssp, which the compiler links
# when it sees the protector's flag at the link as well. No link time in the .exe's header, so
# that one source gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -fstack-protector-strong -Wl,--no-insert-timestamp")
# Every wine run goes through tools/wine.sh, with the prefix in the build folder.
get_filename_component(wine ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine} --prefix ${CMAKE_BINARY_DIR}/wine)
