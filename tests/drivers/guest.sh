#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's /init: runs inside the guest Linux that line_test.py boots, never on the host.
# It loads the USB serial drivers, runs one case on the guest's ttyS1 or ttyUSB0 and says what
# it saw on its console, in lines "@@ WORD ...", then powers the guest off. The host answers on
# the console with a word per line. The case and its settings come from the kernel's command
# line: run, port, baud, flow, and hold_open, drain, noise, part or good.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
stty -echo
say() { echo "@@ $*"; }
await() { # WORD: the host's next line that is WORD
    while read -r word; do [ "$word" = "$1" ] && return; done
}
# Until PID waits for the line, after its settings and its flush.
polling() {
    until grep -q poll "/proc/$1/wchan" 2>/dev/null; do
        kill -0 "$1" 2>/dev/null || return
        sleep 0.02
    done
}
# What a command said on standard error, on one line.
said() { tr '\n' ' ' </tmp/err; }
finish() {
    sync
    poweroff -f
}

for module in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    insmod "/lib/modules/$module.ko" || say fault "insmod $module"
done
device=/dev/$port
until [ -e "$device" ]; do sleep 0.05; done
stty -F "$device" "$baud" $flow 2>/tmp/err || say fault "stty: $(said)"
say up "$(uname -r)"

case $run in
send)
    # A holder keeps the port open, so that only tromvel's own drain waits for the line.
    [ -n "$hold_open" ] && exec 3<"$device"
    tromvel /data/in "$device" 2>/tmp/err &
    pid=$!
    if [ -n "$drain" ]; then
        # Held at the end: tromvel must wait in the driver until the line has sent all.
        await held
        while :; do
            # Ended, whether the shell has reaped it yet or not.
            case $(grep '^State:' "/proc/$pid/status" 2>/dev/null) in
            '' | *Z*)
                say ended
                break
                ;;
            esac
            now=$(cat "/proc/$pid/wchan" 2>/dev/null)
            if [ "$now" = tty_wait_until_sent ]; then
                say draining
                break
            fi
            [ "$now" = "$where" ] || say where "$now"
            where=$now
            sleep 0.02
        done
    fi
    wait $pid
    say status $? "$(said)"
    ;;
receive)
    if [ -n "$noise" ]; then
        # Another process holds the port open through the noise and the run, as a terminal
        # program might; the noise waits in the input queue when untromvel starts.
        exec 3<>"$device"
        stty -F "$device" raw -echo
        say noise
        queued "$device" "$noise"
    fi
    untromvel "$device" /tmp/out 2>/tmp/err &
    pid=$!
    polling $pid
    say ready
    wait $pid
    status=$?
    say status $status "$(said)"
    if [ -e /tmp/out ]; then say output "$(md5sum </tmp/out)"; else say output none; fi
    ;;
send-failing)
    # The input reads $good bytes of /data/in, then fails.
    failing /data/in "$good" /bin/tromvel /dev/fd/3 "$device" 2>/tmp/err
    say status $? "$(said)"
    ;;
receive-trailer)
    untromvel "$device" /tmp/out 2>/tmp/err &
    pid=$!
    polling $pid
    say ready
    await sent
    # Once all $part bytes sent are read, untromvel ends or waits for more.
    until [ "$(sed -n 's/^rchar: //p' "/proc/$pid/io" 2>/dev/null)" -ge "$part" ] 2>/dev/null; do
        kill -0 $pid 2>/dev/null || break
        sleep 0.02
    done
    while kill -0 $pid 2>/dev/null; do
        case $(grep '^State:' "/proc/$pid/status" 2>/dev/null) in '' | *Z*) break ;; esac
        case $(cat "/proc/$pid/wchan" 2>/dev/null) in
        *poll* | *select* | wait_woken | n_tty_read)
            say waiting
            kill $pid
            break
            ;;
        esac
        sleep 0.02
    done
    wait $pid
    say status $? "$(said)"
    if [ -e /tmp/out ]; then say output "$(md5sum </tmp/out)"; else say output none; fi
    ;;
unplug-send)
    ls -a /dev >/tmp/before
    tromvel /data/in "$device" 2>/tmp/err
    say status $? "$(said)"
    [ -e "$device" ] && say device there || say device gone
    tromvel /data/in "$device" 2>/tmp/err
    say again $? "$(said)"
    say created $(ls -a /dev | while read -r name; do grep -qxF "$name" /tmp/before || echo "$name"; done)
    ;;
unplug-receive)
    mkdir /tmp/out
    echo "the file that was there" >/tmp/out/file
    before=$(md5sum </tmp/out/file)
    untromvel "$device" /tmp/out/file 2>/tmp/err &
    pid=$!
    polling $pid
    say ready
    # Unplugged only once untromvel has read all that was sent: qemu 7.2 may crash when its
    # adapter is removed with bytes still on their way in.
    await sent
    until [ "$(sed -n 's/^rchar: //p' "/proc/$pid/io")" -ge "$part" ]; do sleep 0.02; done
    say taken
    wait $pid
    say status $? "$(said)"
    [ "$(md5sum </tmp/out/file)" = "$before" ] && say old kept || say old changed
    say files $(ls -A /tmp/out)
    ;;
signal)
    before=$(stty -F "$device" -g)
    tromvel /data/in "$device" 2>/tmp/err &
    pid=$!
    say sending
    await held
    during=$(stty -F "$device" -g)
    kill -TERM $pid
    wait $pid
    say status $? "$(said)"
    after=$(stty -F "$device" -g)
    [ "$during" != "$before" ] && say changed yes || say changed no
    [ "$after" = "$before" ] && say back yes || say back no "$after" "$before"
    ;;
*) say fault "no case '$run'" ;;
esac
say done
finish
