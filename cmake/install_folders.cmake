# SPDX-License-Identifier: MIT
# Run at the start of every install, before any file is written, with TROMVEL_BUILD_DIR set:
# records the folders that the install is about to create, so that cmake/uninstall.cmake can
# remove them once they are empty again and leave alone every folder that was there before.
# Only the install's own script knows what it writes, so it is first run into a scratch DESTDIR
# and the folders found there that do not exist yet are the ones it creates.
if(TROMVEL_INSTALL_PROBE)
    return()
endif()
set(destdir "$ENV{DESTDIR}")
set(probe "${TROMVEL_BUILD_DIR}/install-probe")
file(REMOVE_RECURSE "${probe}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${probe}${destdir}"
            ${CMAKE_COMMAND} -DTROMVEL_INSTALL_PROBE=ON
            "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}"
            "-DCMAKE_INSTALL_CONFIG_NAME=${CMAKE_INSTALL_CONFIG_NAME}"
            "-DCMAKE_INSTALL_COMPONENT=${CMAKE_INSTALL_COMPONENT}"
            -P "${TROMVEL_BUILD_DIR}/cmake_install.cmake"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${probe}/*")
string(LENGTH "${probe}" skip)
set(created "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        string(SUBSTRING "${entry}" ${skip} -1 folder)
        if(NOT EXISTS "${folder}")
            list(APPEND created "${folder}")
        endif()
    endif()
endforeach()
file(REMOVE_RECURSE "${probe}")

# An install again over an earlier one into the same place finds the folders that the first
# created: they are still this build's to remove.
set(record "${TROMVEL_BUILD_DIR}/install_folders.cmake")
set(new_destdir "${destdir}")
set(new_created "${created}")
if(EXISTS "${record}")
    include("${record}")
    if(destdir STREQUAL new_destdir AND prefix STREQUAL CMAKE_INSTALL_PREFIX)
        foreach(folder IN LISTS created)
            if(IS_DIRECTORY "${folder}")
                list(APPEND new_created "${folder}")
            endif()
        endforeach()
    endif()
endif()
list(REMOVE_DUPLICATES new_created)
file(WRITE "${record}" "\
set(destdir [==[${new_destdir}]==])
set(prefix [==[${CMAKE_INSTALL_PREFIX}]==])
set(created [==[${new_created}]==])
")
