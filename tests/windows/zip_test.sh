#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip holds what it should: the commands in bin/ (unless told the build had none),
# the papers at the top, and a README of Windows's own that names only what the zip holds.
#   tests/windows/zip_test.sh ZIP [with-commands|without-commands]
set -euo pipefail
zip=$1
commands=${2:-with-commands}
top=$(basename "${zip%.zip}")
expected="$top/CHANGELOG.md $top/LICENSE $top/README.txt $top/doc/tromvel.txt"
expected+=" $top/doc/untromvel.txt $top/include/tromvel/decode.h"
if [ "$commands" = with-commands ]; then
    expected+=" $top/bin/tromvel.exe $top/bin/untromvel.exe"
fi
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "$(echo $expected | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')" ] ||
    { echo "the zip holds: $listed" >&2; exit 1; }
# The zip's README is Windows's own: the port set as the README gives it, no Linux command,
# and every file it names in the zip.
readme=$(unzip -p "$zip" "$top/README.txt")
grep -qxF '    mode COM5 baud=115200 xon=on' <<<"$readme" ||
    { echo "the zip's README does not set COM5 up with mode" >&2; exit 1; }
! grep -nwE 'cmake|stty|apt-get|/dev/tty[A-Za-z]*' <<<"$readme" ||
    { echo "the zip's README gives the Linux commands above" >&2; exit 1; }
for named in $(grep -oE '(bin|doc|include)\\[A-Za-z0-9_.\\]+[A-Za-z0-9]|LICENSE|CHANGELOG[.]md' <<<"$readme" | sort -u); do
    [[ " $listed" == *" $top/${named//\\//} "* ]] ||
        { echo "the zip's README names $named, which the zip does not hold" >&2; exit 1; }
done
