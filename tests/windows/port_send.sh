#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tromvel.exe sending FILE to the pseudo-terminal PTY as COM5, under wine through tools/wine.sh,
# which maps the port for this run alone: the sender device/link_test.sh is given to send to
# the board from Windows.
#
#   tests/windows/port_send.sh WINDOWS_BUILD FILE PTY
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 WINDOWS_BUILD FILE PTY" >&2; exit 2; }
windows=$(cd "$1" && pwd)
wine=$(cd "$(dirname "$0")/../../tools" && pwd)/wine.sh
# The file by its name alone, from its folder: no Linux path reaches the Windows command.
cd "$(dirname "$2")"
exec "$wine" --prefix "$windows/wine" --port "COM5=$3" wine "$windows/tromvel.exe" \
    "$(basename "$2")" COM5
