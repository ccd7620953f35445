# SPDX-License-Identifier: MIT
# Read by cpack as it runs: the packages' dates are the last commit's, unless SOURCE_DATE_EPOCH
# says otherwise, so that two builds of a package are the same byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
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
