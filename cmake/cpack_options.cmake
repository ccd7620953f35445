# SPDX-License-Identifier: MIT
# Read by cpack as it runs, for each generator.

# The lintian override belongs to the Debian package, not to an install from source.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_SCRIPTS "${CPACK_TROMVEL_SOURCE_DIR}/cmake/package_files.cmake")
endif()

# A zip holds its dates as local times without a zone: UTC's on every machine.
if(CPACK_GENERATOR STREQUAL "ZIP")
    set(ENV{TZ} UTC0)
endif()

# The packages' dates are SOURCE_DATE_EPOCH's when it is set; else the last commit's in a git
# checkout; else, as in an unpacked source package, midnight UTC of the newest release in
# CHANGELOG.md, as Debian takes them from its changelog. So two builds of one source are the
# same byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${CPACK_TROMVEL_SOURCE_DIR}/.git")
    find_program(git git)
    if(git)
        execute_process(COMMAND ${git} -C ${CPACK_TROMVEL_SOURCE_DIR} log -1 --format=%ct
                        OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                        RESULT_VARIABLE failed)
        if(NOT failed AND date)
            set(ENV{SOURCE_DATE_EPOCH} ${date})
        endif()
    endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    file(STRINGS "${CPACK_TROMVEL_SOURCE_DIR}/CHANGELOG.md" releases
         REGEX "^## [0-9.]+ - [0-9]+-[0-9]+-[0-9]+$")
    set(newest 0)
    foreach(release IN LISTS releases)
        string(REGEX MATCH "([0-9]+)-([0-9]+)-([0-9]+)$" _ "${release}")
        # Days since 1970-01-01 of a Gregorian date (Howard Hinnant's days_from_civil).
        math(EXPR year "${CMAKE_MATCH_1}")
        math(EXPR month "${CMAKE_MATCH_2}")
        math(EXPR day "${CMAKE_MATCH_3}")
        if(month LESS_EQUAL 2)
            math(EXPR year "${year} - 1")
        endif()
        math(EXPR era "${year} / 400")
        math(EXPR year_of_era "${year} - ${era} * 400")
        math(EXPR month "(${month} + 9) % 12")
        math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
        math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 \
            + ${day_of_year}")
        math(EXPR seconds "(${era} * 146097 + ${day_of_era} - 719468) * 86400")
        if(seconds GREATER newest)
            set(newest ${seconds})
        endif()
    endforeach()
    if(newest GREATER 0)
        set(ENV{SOURCE_DATE_EPOCH} ${newest})
    endif()
endif()
