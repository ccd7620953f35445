# SPDX-License-Identifier: MIT
# The uninstall undoes an install exactly: a small project that installs as ours does (the
# folder record first, then files at several depths) goes into a prefix that already holds an
# empty folder and a folder with a file of its own; it is installed twice, a user's file is left
# in one of the folders it created, and its manifest is made to name a file outside the prefix.
# After the uninstall, only what was there before and the user's file (with its folders) remain.
#
#   cmake -DSOURCE=<this tree> -DWORK=<scratch folder> -DGENERATOR=<generator> -P uninstall_test.cmake

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "${ARGN}: ${output}")
    endif()
endfunction()

# Every entry below a folder, relative to it, folders marked with a slash.
function(listing folder out)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
    set(marked "")
    foreach(entry IN LISTS entries)
        if(IS_DIRECTORY "${folder}/${entry}")
            string(APPEND entry /)
        endif()
        list(APPEND marked "${entry}")
    endforeach()
    list(SORT marked)
    set(${out} "${marked}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(project "${WORK}/project")
set(build "${WORK}/build")
set(prefix "${WORK}/prefix")
file(WRITE "${project}/file" "installed\n")
file(WRITE "${project}/CMakeLists.txt" "\
cmake_minimum_required(VERSION 3.20)
project(uninstall_test NONE)
install(CODE \"set(TROMVEL_BUILD_DIR [==[\${CMAKE_BINARY_DIR}]==])
include([==[${SOURCE}/cmake/install_folders.cmake]==])\")
install(FILES file DESTINATION bin)
install(FILES file DESTINATION share/man/man1 RENAME page.1)
install(FILES file DESTINATION share/doc/uninstall_test)
install(FILES file DESTINATION lib/cmake/uninstall_test RENAME config.cmake)
")
run(${CMAKE_COMMAND} -S "${project}" -B "${build}" -G "${GENERATOR}")

file(MAKE_DIRECTORY "${prefix}/bin")
file(WRITE "${prefix}/share/man/man1/other.1" "not ours\n")
file(WRITE "${WORK}/outside" "not ours\n")
listing("${prefix}" before)

run(${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")
run(${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}")
if(NOT EXISTS "${prefix}/lib/cmake/uninstall_test/config.cmake")
    message(FATAL_ERROR "the install did not write its files")
endif()
file(WRITE "${prefix}/share/doc/uninstall_test/notes" "the user's\n")
file(APPEND "${build}/install_manifest.txt" "\n${WORK}/outside")

run(${CMAKE_COMMAND} -P "${SOURCE}/cmake/uninstall.cmake" "${build}")
listing("${prefix}" after)
set(expected ${before} share/doc/ share/doc/uninstall_test/ share/doc/uninstall_test/notes)
list(SORT expected)
if(NOT after STREQUAL expected)
    message(FATAL_ERROR "after the uninstall the prefix holds ${after}, not ${expected}")
endif()
if(NOT EXISTS "${WORK}/outside")
    message(FATAL_ERROR "the uninstall removed a file outside the prefix")
endif()
file(REMOVE_RECURSE "${WORK}")
