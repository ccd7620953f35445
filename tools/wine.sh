#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The one way this project runs wine: as the Windows build's test emulator, in CI and by hand.
# Wine gives each serial device it finds a COM number whatever its registry says, and
# /dev/ttyS0 may well be the machine's own console. So wine runs in a mount namespace of its
# own in which every serial device and /dev/console is /dev/null, and the only COM ports it is
# given are pseudo-terminals, each made raw as a COM port is.
#
#   tools/wine.sh [--prefix DIR] [--port COMn=/dev/pts/N]... [wine|wineboot|wineserver] [ARG...]
#
# DIR (else $WINEPREFIX, one of them required) is the wine prefix, made on first use under a
# lock, so that tests started side by side wait for one prefix. Each --port makes COMn lead to
# that pty while the program runs (below), and makes the pty raw, its IXON and IXOFF kept.
# Without a tool's name the arguments are a Windows program and its arguments, for wine. Root,
# or else a user namespace, makes the mounts.
set -euo pipefail

# Serial devices as wine looks for them, and the console.
guarded() {
    local device
    for device in /dev/console /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
        [ -e "$device" ] && echo "$device"
    done
    return 0
}
fail() {
    echo "wine.sh: $*" >&2
    exit 125
}
pty() { [[ $1 =~ ^/dev/pts/[0-9]+$ ]] && [ -c "$1" ] && [ ! -L "$1" ]; }

if [ "${1:-}" != --in-namespace ]; then
    # Without root, in a user namespace of its own too, which may make the mounts.
    user=()
    [ "$(id -u)" = 0 ] || user=(-r)
    exec unshare "${user[@]}" -m --propagation private -- "$BASH" "$0" --in-namespace "$@"
fi
shift
# The mounts are checked, not trusted: nothing runs unless each guarded device is /dev/null.
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] ||
    fail "not in a mount namespace of its own"
null=$(stat -L -c %t:%T /dev/null)
while read -r device; do
    mount --bind /dev/null "$device" || fail "cannot put /dev/null over $device"
    [ "$(stat -L -c %t:%T "$device")" = "$null" ] || fail "$device is not /dev/null"
done < <(guarded)

ports=()
while [ $# -gt 0 ]; do
    case $1 in
    --prefix) WINEPREFIX=${2:?--prefix needs a folder}; shift 2 ;;
    --port)
        port=${2:?--port needs COMn=/dev/pts/N}
        [[ ${port%%=*} =~ ^COM([1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-6])$ ]] ||
            fail "not a COM port: ${port%%=*}"
        pty "${port#*=}" || fail "not a pseudo-terminal: ${port#*=}"
        ports+=("$port")
        shift 2
        ;;
    *) break ;;
    esac
done
[ -n "${WINEPREFIX:-}" ] || fail "no wine prefix: give --prefix DIR or set WINEPREFIX"
case $WINEPREFIX in /*) ;; *) WINEPREFIX=$PWD/$WINEPREFIX ;; esac
tool=wine
case ${1:-} in wine | wineboot | wineserver) tool=$1; shift ;; esac

export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
# No menus, no .NET or HTML engines to install, no windows.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$WINEPREFIX"
if [ ! -e "$WINEPREFIX/.made" ] && [ "$tool" != wineserver ]; then
    exec 9>"$WINEPREFIX/.lock"
    flock 9
    if [ ! -e "$WINEPREFIX/.made" ]; then
        # Its notes (the prefix made, no 32-bit part) are no test's output.
        if ! { wineboot -i && wineserver -w; } >"$WINEPREFIX/made.log" 2>&1 9>&-; then
            cat "$WINEPREFIX/made.log" >&2
            fail "wineboot -i failed"
        fi
        touch "$WINEPREFIX/.made"
    fi
    exec 9>&-
fi

# A COM port leads to a pty this run was given or to a guarded device (here /dev/null), never
# to another serial device, nor to a pty left from an earlier run that may by now be someone
# else's terminal. So the registry, which wine's mount manager reads when the wine server
# starts (at no time of ours), sends COMn to $WINEPREFIX/ports/comn for good, and that link
# leads to the pty only while the run that was given it lasts. A run with ports holds the lock
# for its whole length; one without removes whatever a killed run may have left.
ports_dir=$WINEPREFIX/ports
mkdir -p "$ports_dir"
# The registry as last saved: a port that leads anywhere else was put there by hand. (The
# server alone runs no program.)
if [ "$tool" != wineserver ]; then
    while IFS= read -r line; do
        [[ $line == \"* ]] || continue
        [[ ${line,,} =~ ^\"(com[0-9]+)\"=\"(.*)\"$ ]] &&
            [ "${BASH_REMATCH[2]}" = "${ports_dir,,}/${BASH_REMATCH[1]}" ] ||
            fail "the registry has $line: only tools/wine.sh --port maps a COM port"
    done < <(sed -n '/^\[Software\\\\Wine\\\\Ports\]/,/^\[/p' "$WINEPREFIX/system.reg" 2>/dev/null)
fi
tidy() {
    local link target
    rm -f "$ports_dir"/*
    for link in "$WINEPREFIX"/dosdevices/com*; do
        [ -L "$link" ] || continue
        target=$(readlink "$link")
        [ "$target" = "$ports_dir/${link##*/}" ] || guarded | grep -qxF "$target" || rm -f "$link"
    done
}
# One wine server for runs that follow one another within seconds, as tests do: started by
# a program, it would end with it, and a program that meets a server on its way out fails
# ("a wine server seems to be running, but I cannot connect to it"). A new one's system
# processes, which live as long as it does, are started here by a program of no output:
# started by a test's program, they would hold the test's output open (and CTest waiting) for
# as long. The lock makes a run wait for them.
if [ "$tool" != wineserver ]; then
    exec 9>"$WINEPREFIX/.lock"
    flock 9
    if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
    fi
    exec 9>&-
fi

exec 8>"$WINEPREFIX/.ports"
if [ ${#ports[@]} -eq 0 ]; then
    if flock -n 8; then
        tidy
    fi
    exec 8>&-
    exec "$tool" "$@"
fi
flock 8
trap tidy EXIT
tidy
for port in "${ports[@]}"; do
    name=${port%%=*}
    name=${name,,}
    if ! grep -qxF "\"${name^^}\"=\"$ports_dir/$name\"" "$WINEPREFIX/system.reg"; then
        wine reg add 'HKLM\Software\Wine\Ports' /v "${name^^}" /t REG_SZ /d "$ports_dir/$name" /f \
            >/dev/null 8>&-
    fi
    ln -sfn "$ports_dir/$name" "$WINEPREFIX/dosdevices/$name"
    ln -sfn "${port#*=}" "$ports_dir/$name"
    # Raw, as a COM port is: wine leaves the pty's output processing on, which would turn every
    # line feed sent into CR LF. Its flow control is the user's, so IXON and IXOFF stay as set.
    # Left so after the run: putting it back would wait for whatever a held line still queues.
    flow=$(stty -F "${port#*=}" -a | grep -o -w -e -ixon -e ixon -e -ixoff -e ixoff)
    stty -F "${port#*=}" raw -echo $flow
done
# Ended early, the run takes its program with it, and the links go. No wine process keeps the
# lock (a wine server it starts would hold it for as long as it lives); standard input stays.
# SIGINT is passed on as it is, which wine makes the console's Ctrl+C: the program ends as its
# handler ends it, and the run with the program's status.
"$tool" "$@" 8>&- <&0 &
child=$!
trap 'kill "$child" 2>/dev/null; exit 143' TERM HUP
trap 'kill -INT "$child" 2>/dev/null || true' INT
status=0
# A signal handled here ends the wait, not the program (a zombie is still there to be waited for).
until wait "$child"; do
    status=$?
    kill -0 "$child" 2>/dev/null || break
    status=0
done
exit $status
