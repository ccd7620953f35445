# SPDX-License-Identifier: MIT
# Run by cpack alone, as it stages a package (CPACK_INSTALL_SCRIPTS): the files that belong to
# the Debian package and to no install from source. file(INSTALL) adds the staging DESTDIR.
file(INSTALL "${CPACK_TROMVEL_SOURCE_DIR}/doc/lintian-overrides"
     DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME tromvel PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
