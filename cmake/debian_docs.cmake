# SPDX-License-Identifier: MIT
# Writes the files a Debian package keeps under /usr/share/doc: the changelog in Debian's format,
# made from CHANGELOG.md, and the copyright file in the machine-readable format, made from
# LICENSE. Run as: cmake -DSOURCE=<dir> -DOUTPUT=<dir> -DMAINTAINER=<name> -P debian_docs.cmake

# Day of the week of a date, as Debian's changelog wants it (Sakamoto's method).
function(weekday year month day out)
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    if(month LESS 3)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR w "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
    set(names Sun Mon Tue Wed Thu Fri Sat)
    list(GET names ${w} name)
    set(${out} ${name} PARENT_SCOPE)
endfunction()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
file(STRINGS ${SOURCE}/CHANGELOG.md lines)
set(changelog "")
set(trailer "")
foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9.]+) - ([0-9]+)-([0-9]+)-([0-9]+)$")
        set(version ${CMAKE_MATCH_1})
        set(year ${CMAKE_MATCH_2})
        math(EXPR month "${CMAKE_MATCH_3}")
        math(EXPR day "${CMAKE_MATCH_4}")
        weekday(${year} ${month} ${day} name)
        math(EXPR index "${month} - 1")
        list(GET months ${index} month_name)
        string(APPEND changelog "${trailer}tromvel (${version}) unstable; urgency=medium\n\n")
        set(trailer
            "\n -- ${MAINTAINER}  ${name}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(line MATCHES "^- (.*)$")
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$" AND NOT version STREQUAL "")
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE ${OUTPUT}/changelog "${changelog}${trailer}")

file(READ ${SOURCE}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(holder ${CMAKE_MATCH_1})
# The terms, from the paragraph after the copyright line, one space in, a dot for a blank line.
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${OUTPUT}/copyright "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tromvel

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
