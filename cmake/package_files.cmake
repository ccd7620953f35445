# SPDX-License-Identifier: MIT
# Run by cpack alone, as it stages a package (CPACK_INSTALL_SCRIPTS): the files that belong to
# the Debian package and to no install from source. file(INSTALL) adds the staging DESTDIR,
# without which this would write outside any package.
if("$ENV{DESTDIR}" STREQUAL "" OR NOT CPACK_PACKAGING_INSTALL_PREFIX)
    message(FATAL_ERROR "cmake/package_files.cmake is for cpack -G DEB only")
endif()
file(INSTALL "${CPACK_TROMVEL_SOURCE_DIR}/doc/lintian-overrides"
     DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME tromvel PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
