#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The Windows commands on a COM port, driven from Linux: COM5 is a pseudo-terminal that this
# script made and holds the far end of, given to wine by tools/wine.sh for the run alone. The
# port is set as the user would (`mode COM5: xon=on`: raw, XON/XOFF flow control of what is sent),
# or left as a new pty is, output processing on, which tools/wine.sh must make raw itself.
#
#   tests/windows/com_port.py PREFIX WINDOWS_BUILD LINUX_BUILD FOLDER
#
# tromvel.exe sends a file while the far end holds the line with XOFF: nothing may come before
# XON, and then all of it, the stream byte for byte as the Linux tromvel makes it, its many line
# feeds not turned into CR LF. Ctrl+C while
# the line is held ends it with Ctrl+C's status, and nothing of the run is left.
# untromvel.exe receives that stream and ends by itself once the line is quiet, with the file
# back; an XOFF on the line is damage to it.
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time
import tty

prefix, windows, linux, folder = sys.argv[1:5]
# Found here, not given: no other way to start wine can be passed in.
wine = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "wine.sh")
XON, XOFF = b"\x11", b"\x13"
TRAILER_SIZE = 2048
# Each wait is bounded only so that a hung run fails rather than blocks CTest; none decides.
BACKSTOP = 120
failures = []


def fail(what):
    failures.append(what)
    print("FAIL " + what)


def open_line(raw=True):
    master, slave = pty.openpty()
    if raw:
        tty.setraw(slave)
        attributes = termios.tcgetattr(slave)
        attributes[0] |= termios.IXON
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave, os.ttyname(slave)


def run(path, *arguments, port="COM5"):
    command = [wine, "--prefix", prefix, "--port", port + "=" + path, "wine"] + list(arguments)
    # SIGINT as a terminal gives it, even where this script was started with it ignored (in
    # the background of a script), which tools/wine.sh could then not pass on.
    return subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                            stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def read_for(master, seconds):
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        try:
            got += os.read(master, 65536)
        except OSError:
            break
    return got


# Runs of line feeds and carriage returns, which a pty's output processing would change.
data = os.urandom(200000) + bytes(range(256)) * 64 + b"\n" * 20000 + b"\r\n" * 10000
with open(os.path.join(folder, "port.bin"), "wb") as out:
    out.write(data)
subprocess.run([os.path.join(linux, "tromvel"), "port.bin", "port.linux.zqs"], cwd=folder,
               check=True)
with open(os.path.join(folder, "port.linux.zqs"), "rb") as stream_file:
    stream = stream_file.read()

# Sending, held by XOFF from the start: the run is under way (wine started it, and it had
# seconds to write) and nothing has come. Then XON, and all of it. A new pty's IXON is on.
for raw, line in ((True, "raw"), (False, "as a new pty is")):
    master, slave, path = open_line(raw)
    os.write(master, XOFF)
    sender = run(path, os.path.join(windows, "tromvel.exe"), "port.bin", "COM5")
    held = read_for(master, 3)
    if held or sender.poll() is not None:
        fail("sending, %s: %d bytes came while XOFF held the line, run %s" %
             (line, len(held), "ended" if sender.poll() is not None else "still under way"))
    got = b""
    got += held
    os.write(master, XON)
    deadline = time.monotonic() + BACKSTOP
    while len(got) < len(stream) and time.monotonic() < deadline:
        got += read_for(master, 1)
    status = sender.wait(timeout=BACKSTOP)
    message = sender.stderr.read().decode(errors="replace")
    if status != 0 or message or got != stream:
        fail("sending, %s: status %d, message %r, %d of %d bytes, %s" %
             (line, status, message, len(got), len(stream),
              "the same" if got == stream else "different"))
    else:
        print("ok   tromvel.exe to COM5 (%s), held by XOFF and let go: the Linux build's stream" %
              line)
    os.close(master)
    os.close(slave)

# COM12: as `mode COM12:` writes it names the port, past COM9 too: the stream reaches the line,
# and no file of that name appears (wine would make one).
master, slave, path = open_line()
sender = run(path, os.path.join(windows, "tromvel.exe"), "port.bin", "COM12:", port="COM12")
got = b""
deadline = time.monotonic() + BACKSTOP
while len(got) < len(stream) and time.monotonic() < deadline:
    piece = read_for(master, 1)
    got += piece
    if not piece and sender.poll() is not None:
        break
status = sender.wait(timeout=BACKSTOP)
message = sender.stderr.read().decode(errors="replace")
made = [name for name in os.listdir(folder) if name.lower().startswith("com12")]
if status != 0 or message or got != stream or made:
    fail("sending to COM12:: status %d, message %r, %d of %d bytes, files %s" %
         (status, message, len(got), len(stream), made))
else:
    print("ok   tromvel.exe to COM12:, the port named as mode names it")
os.close(master)
os.close(slave)

# Ctrl+C (SIGINT, which tools/wine.sh passes on and wine makes the console's Ctrl+C) while the
# line is held: the run ends with STATUS_CONTROL_C_EXIT, whose low byte wine gives as the
# status, and says nothing. Nothing is left: no more of the stream after XON, no port link, and
# nothing holding the port.
master, slave, path = open_line()
sender = run(path, os.path.join(windows, "tromvel.exe"), "port.bin", "COM5")
# The first bytes show the run under way, its handler set; the line held, it goes quiet.
select.select([master], [], [], BACKSTOP)
os.write(master, XOFF)
while read_for(master, 0.5):
    pass
if sender.poll() is not None:
    fail("Ctrl+C: the run ended before it, status %d" % sender.wait())
    os.close(master)
    os.close(slave)
else:
    # What came late of the held line is no part of the verdict.
    while select.select([master], [], [], 0)[0] and os.read(master, 65536):
        pass
    sender.send_signal(signal.SIGINT)
    try:
        status = sender.wait(timeout=BACKSTOP)
    except subprocess.TimeoutExpired:
        # Ended from here, its status is no Ctrl+C's.
        sender.terminate()
        sender.wait()
        status = -1
    message = sender.stderr.read().decode(errors="replace")
    links = os.listdir(os.path.join(prefix, "ports"))
    os.write(master, XON)
    after = read_for(master, 1)
    os.close(slave)
    # Once nothing else has the port open, reading its far end fails.
    os.set_blocking(master, False)
    held = True
    deadline = time.monotonic() + BACKSTOP
    while held and time.monotonic() < deadline:
        select.select([master], [], [], 1)
        try:
            after += os.read(master, 65536)
        except BlockingIOError:
            pass
        except OSError:
            held = False
    if status != 0xC000013A & 0xFF or message or after or links or held:
        fail("Ctrl+C: status %d, message %r, %d bytes after XON, links %s, port %s" %
             (status, message, len(after), links, "still open" if held else "closed"))
    else:
        print("ok   Ctrl+C while tromvel.exe is held by XOFF on COM5 (status %d)" % status)
    os.close(master)

# Receiving: once the run has made its new output file, the port is set (the input is opened
# first), so `feed` sends; the run ends by itself after the quiet second. `feed` says what was
# wrong before the run ended, if anything.
def receive(feed):
    master, slave, path = open_line()
    receiver = run(path, os.path.join(windows, "untromvel.exe"), "COM5", "port.back")
    deadline = time.monotonic() + BACKSTOP
    while (not any(name.startswith(".port.back.") for name in os.listdir(folder)) and
           receiver.poll() is None and time.monotonic() < deadline):
        time.sleep(0.1)
    # A run that stops reading (at damage) must not leave a write waiting.
    os.set_blocking(master, False)
    early = feed(master, receiver)
    try:
        status = receiver.wait(timeout=BACKSTOP)
    except subprocess.TimeoutExpired:
        # tools/wine.sh ends the program with it.
        receiver.terminate()
        receiver.wait()
        status = -1
    message = receiver.stderr.read().decode(errors="replace")
    os.close(master)
    os.close(slave)
    back = None
    if os.path.exists(os.path.join(folder, "port.back")):
        with open(os.path.join(folder, "port.back"), "rb") as back_file:
            back = back_file.read()
        os.remove(os.path.join(folder, "port.back"))
    return early, status, message, back


def write_all(master, receiver, sent):
    at = 0
    while at < len(sent) and receiver.poll() is None:
        _, ready, _ = select.select([], [master], [], 0.1)
        if ready:
            try:
                at += os.write(master, sent[at:at + 4096])
            except BlockingIOError:
                pass


def at_once(sent):
    return lambda master, receiver: write_all(master, receiver, sent)


# Before any stream the line may be quiet however long, and a trailer that comes in pieces is
# one: the run must still be under way after the pause this measured, and end with the file.
def late(master, receiver):
    began = time.monotonic()
    while time.monotonic() - began < 2.5 and receiver.poll() is None:
        time.sleep(0.1)
    if receiver.poll() is not None:
        return "it ended %.1f s into the quiet before the stream" % (time.monotonic() - began)
    write_all(master, receiver, stream[:-TRAILER_SIZE])
    for _ in range(4):
        time.sleep(0.2)
        write_all(master, receiver, bytes(TRAILER_SIZE // 4))
    return None


early, status, message, back = receive(at_once(stream))
if status != 0 or message or back != data:
    fail("receiving: status %d, message %r, %s back" %
         (status, message, "nothing" if back is None else "%d of %d bytes" % (len(back), len(data))))
else:
    print("ok   untromvel.exe from COM5: the file back, the run ended by itself")

# A stray XOFF on the line is damage, seen as such rather than taken as flow control: in the
# data, and among the last 2048 bytes, where no trailer follows it to end the stream.
for at in (1000, len(stream) - 1000):
    damaged = stream[:at] + XOFF + stream[at:]
    expected = "failed to decode 'COM5': byte %d is 0x13, which no stream holds\n" % at
    early, status, message, back = receive(at_once(damaged))
    if status != 4 or message.replace("\r\n", "\n") != expected or back is not None:
        fail("receiving a stray XOFF at byte %d: status %d, message %r, output %s" %
             (at, status, message, "left" if back is not None else "none"))
    else:
        print("ok   untromvel.exe from COM5: a stray XOFF at byte %d is damage at its offset" % at)

early, status, message, back = receive(late)
if early or status != 0 or message or back != data:
    fail("receiving after a quiet, the trailer in pieces: %s" % (early or "status %d, message %r, %s" % (
        status, message, "no output" if back is None else "%d of %d bytes" % (len(back), len(data)))))
else:
    print("ok   untromvel.exe from COM5, quiet before the stream, its trailer in pieces")

sys.exit(1 if failures else 0)
