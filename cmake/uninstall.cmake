# SPDX-License-Identifier: MIT
# Undoes `cmake --install BUILD_DIR`: removes the files that its install_manifest.txt lists, then
# the folders that the install created (recorded by cmake/install_folders.cmake), deepest first,
# each only if it is empty and inside the install's prefix. Nothing else is touched.
#
#   cmake -P cmake/uninstall.cmake [BUILD_DIR]     (BUILD_DIR defaults to build)
if(CMAKE_ARGC GREATER 3)
    set(build "${CMAKE_ARGV3}")
else()
    set(build build)
endif()
get_filename_component(build "${build}" ABSOLUTE)
set(manifest "${build}/install_manifest.txt")
set(record "${build}/install_folders.cmake")
if(NOT EXISTS "${manifest}" OR NOT EXISTS "${record}")
    message(FATAL_ERROR "${build} holds no record of an install (install_manifest.txt and "
                        "install_folders.cmake): nothing to uninstall")
endif()
include("${record}")
# The manifest names files without the DESTDIR they were installed under.
string(REGEX REPLACE "/+$" "" root "${destdir}${prefix}")

function(inside path out)
    string(LENGTH "${root}/" length)
    string(SUBSTRING "${path}/" 0 ${length} head)
    if(head STREQUAL "${root}/")
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
    set(path "${destdir}${file}")
    inside("${path}" ok)
    if(NOT ok)
        message(WARNING "Left alone, outside ${root}: ${path}")
    elseif(EXISTS "${path}" OR IS_SYMLINK "${path}")
        message(STATUS "Removing: ${path}")
        file(REMOVE "${path}")
    endif()
endforeach()

# Sorted backwards, a folder comes after everything inside it.
list(SORT created)
list(REVERSE created)
foreach(folder IN LISTS created)
    inside("${folder}" ok)
    if(ok AND IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
        file(GLOB left LIST_DIRECTORIES true "${folder}/*")
        if(left STREQUAL "")
            message(STATUS "Removing: ${folder}/")
            file(REMOVE_RECURSE "${folder}")
        endif()
    endif()
endforeach()
