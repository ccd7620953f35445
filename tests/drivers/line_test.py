#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# One case of the serial line through Linux's own drivers: a guest Linux under qemu with a
# 16550 (its ttyS1) and an FTDI adapter on an xHCI bus (its ttyUSB0), each wired to a unix
# socket this script serves, as is the guest's console; the monitor unplugs the adapter. The
# guest runs guest.sh as its /init, which runs the static tromvel or untromvel and says what it
# saw. The verdicts are on bytes: every wait is for an event, a hold lasts twice as long as the
# line took to carry its first 32 KiB in this run, and CTest's timeout is the backstop.
#
#   line_test.py BUILD_FOLDER CASE
#
# BUILD_FOLDER holds tromvel-static, untromvel-static, queued, failing and the kernel that kernel.sh
# unpacked; a case of CASES below. Exit status 77: what the case needs is missing (in CI, with
# CI=true, a failure instead).
import hashlib
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import initramfs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
XON, XOFF = b"\x11", b"\x13"
KIB = 1024
# After XOFF a stopped 8250 still sends what its FIFO holds, and tromvel's write that was
# under way may finish into the driver's transmit buffer of a page: a line that does not stop
# sends on for the whole hold.
SKID_BOUND = 4096 + 64
TRAILER_SIZE = 2048


class Failure(Exception):
    pass


def skip(reason):
    """Exit status 77, CTest's skip; in CI (CI=true), where everything must be there, a failure."""
    print(f"{reason}: skipped")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def check(condition, message):
    if not condition:
        raise Failure(message)


class Channel:
    """A unix socket that qemu connects to; a thread reads all that comes."""

    def __init__(self, path):
        self.path = path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.connection = None
        self.data = bytearray()
        self.changed = threading.Condition()
        self.closed = False
        self.first_at = None
        # Where the reader itself sends XOFF, without waiting for the main thread.
        self.hold_at = None
        self.held_at = None

    def accept(self, qemu):
        self.listener.settimeout(0.2)
        while self.connection is None:
            try:
                self.connection, _ = self.listener.accept()
            except socket.timeout:
                check(qemu.poll() is None, f"qemu ended before it connected {self.path}")
        self.listener.close()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            try:
                chunk = self.connection.recv(65536)
            except OSError:
                chunk = b""
            with self.changed:
                if not chunk:
                    self.closed = True
                else:
                    if self.first_at is None:
                        self.first_at = time.monotonic()
                    self.data += chunk
                    if self.hold_at is not None and len(self.data) >= self.hold_at:
                        self.send(XOFF)
                        self.held_at = len(self.data)
                        self.hold_at = None
                self.changed.notify_all()
            if not chunk:
                return

    def send(self, data):
        # A guest that has ended, as after a damaged stream, takes no more.
        try:
            self.connection.sendall(data)
        except OSError:
            pass

    def wait(self, test):
        """Waits until test() holds or the line has closed: whether test() holds."""
        with self.changed:
            while True:
                if test():
                    return True
                if self.closed:
                    return False
                self.changed.wait(1)

    def count(self):
        with self.changed:
            return len(self.data)


class Console(Channel):
    """The guest's console: its lines "@@ WORD ...", in order."""

    def __init__(self, path):
        super().__init__(path)
        self.taken = 0

    def said(self, word):
        """What the guest said after "@@ WORD", the next such line; fails if it never does."""
        return self.said_any((word,))[1]

    def said_any(self, words):
        """The next of the guest's lines "@@ WORD ..." with a WORD of `words`: (WORD, rest)."""
        def found():
            lines = self.data.decode(errors="replace").split("\n")
            for index in range(self.taken, len(lines) - 1):
                parts = lines[index].strip().split(" ", 2)
                if len(parts) >= 2 and parts[0] == "@@":
                    self.taken = index + 1
                    if parts[1] == "fault":
                        raise Failure(f"the guest: {lines[index]}")
                    if parts[1] in words:
                        self.found = (parts[1], parts[2] if len(parts) > 2 else "")
                        return True
            return False

        self.found = None
        check(self.wait(found), f"the guest ended without saying '{' or '.join(words)}'")
        return self.found

    def tell(self, word):
        self.send(word.encode() + b"\n")


class Guest:
    def __init__(self, build, work, settings, input_file=None, board_socket=None):
        self.work = work
        kernel = os.path.join(build, "tests", "drivers", "kernel")
        vmlinux = os.path.join(kernel, "vmlinux")
        if not os.path.exists(vmlinux):
            skip(f"no guest kernel in {kernel} (kernel.sh fetches it)")
        files = [f"init={HERE}/guest.sh", "bin/busybox=/bin/busybox",
                 f"bin/tromvel={build}/tromvel-static", f"bin/untromvel={build}/untromvel-static",
                 f"bin/queued={build}/tests/drivers/queued",
                 f"bin/failing={build}/tests/drivers/failing"]
        # The modules kernel.sh kept; guest.sh loads them in order.
        for folder, _, names in os.walk(os.path.join(kernel, "root")):
            files += [f"lib/modules/{name}={folder}/{name}" for name in names if name.endswith(".ko")]
        if input_file:
            files.append(f"data/in={input_file}")
        initrd = os.path.join(work, "initrd")
        initramfs.write(initrd, files)

        self.console = Console(os.path.join(work, "console"))
        self.s1 = None if board_socket else Channel(os.path.join(work, "ttyS1"))
        self.usb = Channel(os.path.join(work, "ttyUSB0"))
        self.monitor = Channel(os.path.join(work, "monitor"))
        s1 = board_socket or self.s1.path
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-nodefaults", "-display", "none",
            "-machine", "pc", "-smp", "1", "-m", "256", "-no-reboot",
            "-kernel", vmlinux, "-initrd", initrd,
            "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1 " + settings,
            "-chardev", f"socket,id=console,path={self.console.path}", "-serial", "chardev:console",
            "-chardev", f"socket,id=s1,path={s1}", "-serial", "chardev:s1",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"socket,id=usb,path={self.usb.path}",
            "-device", "usb-serial,id=ftdi,bus=xhci.0,chardev=usb",
            "-chardev", f"socket,id=monitor,path={self.monitor.path}",
            "-mon", "chardev=monitor,mode=readline"]
        self.log = open(os.path.join(work, "qemu.log"), "w")
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        for channel in (self.console, self.s1, self.usb, self.monitor):
            if channel:
                channel.accept(self.qemu)

    def unplug(self):
        self.monitor.send(b"device_del ftdi\n")

    def show(self):
        text = self.console.data.decode(errors="replace")
        sys.stderr.write("".join(f"  guest: {line}\n" for line in text.splitlines()))
        if self.console.closed:
            # The console closes as qemu ends, a moment before it can be reaped.
            try:
                self.qemu.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        if self.qemu.poll() is not None:
            sys.stderr.write(f"  qemu ended with status {self.qemu.returncode}\n")
        self.log.flush()
        with open(self.log.name, errors="replace") as log:
            sys.stderr.write("".join(f"  qemu: {line}" for line in log))


def stream_of(tromvel, work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        out.write(data)
    subprocess.run([tromvel, path, path + ".zqs"], check=True)
    with open(path + ".zqs", "rb") as stream:
        return path, stream.read()


def status_of(text):
    word, _, message = text.partition(" ")
    return int(word), message.strip()


def hold_time(line, carried):
    """How long a hold lasts: twice as long as the line took to carry its first `carried`
    bytes, and at least 0.2 s."""
    line.wait(lambda: len(line.data) >= carried)
    return max(0.2, 2 * (time.monotonic() - line.first_at))


def send_holds(guest, line, stream, every):
    """Holds the line with XOFF every `every` bytes; the bytes after each XOFF."""
    hold = hold_time(line, every)
    skids = []
    for at in range(every, len(stream) - every, every):
        if not line.wait(lambda: len(line.data) >= at):
            break
        line.send(XOFF)
        sent = line.count()
        time.sleep(hold)
        skids.append(line.count() - sent)
        line.send(XON)
    print(f"  holds of {hold:.2f} s, bytes after XOFF: {skids}")
    return skids


def case_send_holds(c):
    data = random.randbytes(256 * KIB)
    path, stream = stream_of(c.tromvel, c.work, "in", data)
    guest = c.boot("run=send port=ttyS1 baud=115200 flow=ixon", path)
    skids = send_holds(guest, guest.s1, stream, 32 * KIB)
    status, message = status_of(guest.console.said("status"))
    check(status == 0, f"tromvel ended with status {status}: {message}")
    guest.s1.wait(lambda: len(guest.s1.data) >= len(stream))
    check(bytes(guest.s1.data) == stream, "the line did not carry the stream exactly")
    check(len(skids) >= 6, f"only {len(skids)} holds")
    check(max(skids) <= SKID_BOUND,
          f"{max(skids)} bytes came after an XOFF, more than a stopped 16550 sends ({SKID_BOUND})")


def case_drain(c):
    data = random.randbytes(64 * KIB)
    path, stream = stream_of(c.tromvel, c.work, "in", data)
    guest = c.boot("run=send port=ttyS1 baud=115200 flow=ixon hold_open=1 drain=1", path)
    line = guest.s1
    # Less than the driver's buffer of a page from the end: tromvel can write all that is left
    # and then only wait for the line.
    with line.changed:
        line.hold_at = len(stream) - 4000
    hold = hold_time(line, 32 * KIB)
    line.wait(lambda: line.held_at is not None)
    guest.console.tell("held")
    time.sleep(hold)
    held = len(stream) - line.count()
    with guest.console.changed:
        text = guest.console.data.decode(errors="replace")
        ended = "@@ ended" in text or "@@ status" in text
    line.send(XON)
    where, _ = guest.console.said_any(("draining", "ended"))
    print(f"  held {hold:.2f} s at the end with {held} bytes still to come: tromvel {where}")
    check(not ended or held == 0, f"tromvel ended while {held} bytes of its stream were still held")
    if held == 0:
        # The machine let the line run to its end
        # before the XOFF took hold.
        print("  the line had carried the whole stream before the XOFF took hold: skipped")
        guest.console.said("done")
        sys.exit(77)
    status, message = status_of(guest.console.said("status"))
    check(status == 0, f"tromvel ended with status {status}: {message}")
    line.wait(lambda: len(line.data) >= len(stream))
    check(bytes(line.data) == stream, "the line did not carry the stream exactly")


def case_usb_send(c):
    data = random.randbytes(1024 * KIB)
    path, stream = stream_of(c.tromvel, c.work, "in", data)
    guest = c.boot("run=send port=ttyUSB0 baud=115200 flow=ixon", path)
    status, message = status_of(guest.console.said("status"))
    check(status == 0, f"tromvel ended with status {status}: {message}")
    guest.usb.wait(lambda: len(guest.usb.data) >= len(stream))
    check(bytes(guest.usb.data) == stream, "the adapter did not carry the stream exactly")


def receive(c, port, baud, data, noise=0, damage_at=None):
    _, stream = stream_of(c.tromvel, c.work, "in", data)
    if damage_at is not None:
        # A raw XOFF in the data, where no escape is open.
        while stream[damage_at - 1] == 0x1B:
            damage_at += 1
        stream = stream[:damage_at] + XOFF + stream[damage_at:]
    settings = f"run=receive port={port} baud={baud}" + (f" noise={noise}" if noise else "")
    guest = c.boot(settings)
    line = guest.s1 if port == "ttyS1" else guest.usb
    if noise:
        guest.console.said("noise")
        # No byte that a stream gives a meaning to: decoded, it would be data.
        line.send(bytes(random.choice(range(0x20, 0x7F)) for _ in range(noise)))
    guest.console.said("ready")
    line.send(stream)
    status, message = status_of(guest.console.said("status"))
    output = guest.console.said("output")
    return status, message, output, damage_at


def receive_case(port, baud, kind):
    def run(c):
        if kind == "escapes":
            data = bytes(random.choice(b"\x11\x13\x1b") for _ in range(16 * KIB))
        else:
            data = random.randbytes((1024 if kind == "large" else 64) * KIB)
        noise = 1000 if kind == "noise" else 0
        damage_at = 5000 if kind == "xoff" else None
        status, message, output, damage_at = receive(c, port, baud, data, noise, damage_at)
        if kind == "xoff":
            check(status == 4, f"untromvel ended with status {status}, not 4: {message}")
            check(f" {damage_at} " in message or f" {damage_at - 1} " in message,
                  f"the message does not give the XOFF's offset {damage_at}: {message}")
            check(output == "none", "untromvel left an output for a damaged stream")
            return
        check(status == 0, f"untromvel ended with status {status}: {message}")
        check(output.split()[0] == hashlib.md5(data).hexdigest(),
              "the file received is not the file sent")
    return run


def case_read_fails(c):
    data = random.randbytes(256 * KIB)
    good = 64 * KIB
    path, _ = stream_of(c.tromvel, c.work, "in", data)
    _, whole_part = stream_of(c.tromvel, c.work, "part", data[:good])
    cut = whole_part[:-TRAILER_SIZE] + b"\x1b\x18" + bytes(TRAILER_SIZE)
    guest = c.boot(f"run=send-failing port=ttyS1 baud=115200 flow=ixon good={good}", path)
    status, message = status_of(guest.console.said("status"))
    print(f"  the input failed after {good} bytes: status {status}, {message}")
    check(status == 3, f"tromvel ended with status {status}, not 3: {message}")
    check("/dev/fd/3" in message, f"the message does not name the input: {message}")
    guest.s1.wait(lambda: len(guest.s1.data) >= len(cut))
    arrived = bytes(guest.s1.data)
    check(arrived == cut, f"the line carried {len(arrived)} bytes, not the {good} bytes' stream "
          f"cut by 0x1B 0x18 and the trailer ({len(cut)} bytes)")
    # What arrived, decoded on this side: damage where the input failed, and no file.
    received = os.path.join(c.work, "received")
    with open(received + ".zqs", "wb") as out:
        out.write(arrived)
    decoded = subprocess.run([c.untromvel, received + ".zqs", received],
                             capture_output=True, text=True)
    at = len(whole_part) - TRAILER_SIZE
    check(decoded.returncode == 4, f"untromvel took the cut stream with status "
          f"{decoded.returncode}: {decoded.stderr.strip()}")
    check(f" {at} " in decoded.stderr, f"untromvel does not place the damage at byte {at}: "
          f"{decoded.stderr.strip()}")
    check(not os.path.exists(received), "untromvel left a file for the cut stream")


def case_trailer_xoff(c):
    data = random.randbytes(64 * KIB)
    _, stream = stream_of(c.tromvel, c.work, "in", data)
    # Among the trailer's zeros, so that the last TRAILER_SIZE bytes hold no trailer: a receiver
    # that checked only what it decodes would wait for more.
    at = len(stream) - TRAILER_SIZE // 2
    stream = stream[:at] + XOFF + stream[at:]
    guest = c.boot(f"run=receive-trailer port=ttyS1 baud=115200 part={len(stream)}")
    guest.console.said("ready")
    guest.s1.send(stream)
    guest.console.tell("sent")
    word, rest = guest.console.said_any(("waiting", "status"))
    check(word == "status", "untromvel read all that was sent and waited for more")
    status, message = status_of(rest)
    print(f"  an XOFF at byte {at}, in the trailer: status {status}, {message}")
    check(status == 4, f"untromvel ended with status {status}, not 4: {message}")
    check(f" {at} " in message, f"the message does not give the XOFF's offset {at}: {message}")
    check(guest.console.said("output") == "none", "untromvel left an output for a damaged stream")


def case_unplug_send(c):
    data = random.randbytes(1024 * KIB)
    path, _ = stream_of(c.tromvel, c.work, "in", data)
    guest = c.boot("run=unplug-send port=ttyUSB0 baud=115200 flow=ixon", path)
    guest.usb.wait(lambda: len(guest.usb.data) >= 64 * KIB)
    guest.unplug()
    status, message = status_of(guest.console.said("status"))
    print(f"  unplugged after {guest.usb.count()} bytes: status {status}, {message}")
    check(status == 3, f"tromvel ended with status {status}, not 3: {message}")
    check("/dev/ttyUSB0" in message, f"the message does not name the port: {message}")
    check(guest.console.said("device") == "gone", "/dev/ttyUSB0 is still there")
    again, message = status_of(guest.console.said("again"))
    print(f"  run again: status {again}, {message}")
    check(again == 1, f"tromvel to the port that has gone ended with status {again}: {message}")
    created = guest.console.said("created")
    check(created == "", f"the runs created in /dev: {created}")


def case_unplug_receive(c):
    data = random.randbytes(1024 * KIB)
    _, stream = stream_of(c.tromvel, c.work, "in", data)
    part = 64 * KIB
    guest = c.boot(f"run=unplug-receive port=ttyUSB0 baud=115200 part={part}")
    guest.console.said("ready")
    guest.usb.send(stream[:part])
    guest.console.tell("sent")
    guest.console.said("taken")
    guest.unplug()
    status, message = status_of(guest.console.said("status"))
    print(f"  unplugged mid-receive: status {status}, {message}")
    check(status == 4, f"untromvel ended with status {status}, not 4: {message}")
    check(guest.console.said("old") == "kept", "the old output was changed")
    files = guest.console.said("files")
    check(files == "file", f"the output's folder holds: {files}")


def case_signal(c):
    data = random.randbytes(256 * KIB)
    path, _ = stream_of(c.tromvel, c.work, "in", data)
    guest = c.boot("run=signal port=ttyS1 baud=115200 flow=ixon", path)
    line = guest.s1
    guest.console.said("sending")
    hold = hold_time(line, 32 * KIB)
    line.send(XOFF)
    sent = line.count()
    # The signal comes once the line has stopped: a handler that waited for the line to drain
    # would never end.
    time.sleep(hold)
    skid = line.count() - sent
    check(skid <= SKID_BOUND, f"{skid} bytes came after XOFF: the line was not held")
    guest.console.tell("held")
    status, message = status_of(guest.console.said("status"))
    print(f"  signalled while held after {line.count()} bytes: status {status}")
    check(status == 128 + 15, f"tromvel ended with status {status}, not by its signal: {message}")
    check(guest.console.said("changed") == "yes",
          "tromvel had not changed the port's settings, so nothing was shown")
    back = guest.console.said("back")
    check(back == "yes", f"the port's settings were not put back: {back}")
    line.send(XON)


def board_case(machine, flow):
    def run(c):
        qemu_arm = os.environ.get("TROMVEL_QEMU_ARM", "")
        firmware = os.path.join(c.build, "device", f"receiver-{machine}.elf")
        if not qemu_arm or not os.path.exists(firmware):
            skip("no board firmware or qemu-system-arm")
        data = random.randbytes(64 * KIB)
        path, _ = stream_of(c.tromvel, c.work, "in", data)
        wire = os.path.join(c.work, "board")
        log = open(os.path.join(c.work, "board.log"), "w")
        # The board's qemu serves the wire, and waits for the guest's 16550 to connect.
        board = subprocess.Popen(
            [qemu_arm, "-M", machine, "-nodefaults", "-display", "none",
             "-chardev", f"socket,id=line,path={wire},server=on,wait=on",
             "-serial", "chardev:line", "-semihosting-config", "enable=on,target=native",
             "-kernel", firmware, "-append", "flash=300:24"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        c.processes.append(board)
        while not os.path.exists(wire):
            check(board.poll() is None, "the board's qemu ended before it served the line")
            time.sleep(0.05)
        guest = c.boot(f"run=send port=ttyS1 baud=115200 flow={flow}", path, wire)
        status, message = status_of(guest.console.said("status"))
        verdict = board.wait()
        report = open(os.path.join(c.work, "board.log")).read()
        sys.stdout.write("".join(f"  {line}\n" for line in report.splitlines()))
        rule = next((line[len("board: rule: "):] for line in report.splitlines()
                     if line.startswith("board: rule: ")), "")
        check(rule, "the board gave no report")
        check(rule != "no hold", "the board never held the line, so nothing was shown")
        if flow == "-ixon":
            check(rule.endswith("the line did not stop"),
                  f"bytes flowed through the holds, yet the board saw the line stop: {rule}")
            check(verdict == 1, f"the board's verdict on a line without flow control is {verdict}")
            return
        check(status == 0, f"tromvel ended with status {status}: {message}")
        check(rule.startswith("every hold took at most "), f"a hold did not stop: {rule}")
        check(" 0 went quiet" not in rule, "no hold lasted until the line went quiet")
        check(verdict == 0, f"the board's verdict is {verdict}")
        crc = f"0x{zlib.crc32(data):08x}"
        check(f"bytes {len(data)} crc32 {crc}" in report,
              f"the board did not decode {len(data)} bytes with CRC-32 {crc}")
    return run


CASES = {
    "ttyS1.send.holds": case_send_holds,
    "ttyS1.send.drain": case_drain,
    "ttyUSB0.send": case_usb_send,
    "ttyS1.receive.9600": receive_case("ttyS1", 9600, "random"),
    "ttyS1.receive.escapes": receive_case("ttyS1", 115200, "escapes"),
    "ttyS1.receive.noise": receive_case("ttyS1", 115200, "noise"),
    "ttyS1.receive.xoff": receive_case("ttyS1", 115200, "xoff"),
    "ttyS1.receive.trailer.xoff": case_trailer_xoff,
    "ttyS1.send.read.fails": case_read_fails,
    "ttyUSB0.receive.1MiB": receive_case("ttyUSB0", 921600, "large"),
    "ttyUSB0.receive.escapes": receive_case("ttyUSB0", 9600, "escapes"),
    "ttyUSB0.receive.noise": receive_case("ttyUSB0", 115200, "noise"),
    "ttyUSB0.receive.xoff": receive_case("ttyUSB0", 921600, "xoff"),
    "ttyUSB0.unplug.send": case_unplug_send,
    "ttyUSB0.unplug.receive": case_unplug_receive,
    "ttyS1.signal": case_signal,
    "board.lm3s6965evb.flow": board_case("lm3s6965evb", "ixon"),
    "board.lm3s6965evb.control": board_case("lm3s6965evb", "-ixon"),
    "board.mps2-an385.flow": board_case("mps2-an385", "ixon"),
}


class Run:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.tromvel = os.path.join(build, "tromvel-static")
        self.untromvel = os.path.join(build, "untromvel-static")
        self.guest = None
        self.processes = []

    def boot(self, settings, input_file=None, board_socket=None):
        self.guest = Guest(self.build, self.work, settings, input_file, board_socket)
        self.processes.append(self.guest.qemu)
        return self.guest


def backstop(number, frame):
    raise Failure("no end within CTest's timeout")


def main():
    # Shortly before CTest's timeout, which kills without a word: what the guest said is shown.
    signal.signal(signal.SIGALRM, backstop)
    signal.alarm(int(os.environ.get("TROMVEL_DRIVERS_BACKSTOP", "280")))
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.stderr.write(f"usage: {sys.argv[0]} BUILD_FOLDER CASE, a case of: {' '.join(CASES)}\n")
        return 2
    build, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as work:
        run = Run(build, work)
        try:
            CASES[name](run)
            # All said: the guest powers itself off, or is ended below.
            if run.guest:
                run.guest.console.said("done")
        except (Failure, KeyboardInterrupt) as failure:
            signal.alarm(0)
            print(f"FAIL: {failure or 'interrupted'}", file=sys.stderr)
            if run.guest:
                run.guest.show()
            return 1
        finally:
            for process in run.processes:
                if process.poll() is None:
                    process.kill()
                process.wait()
    print(f"  {name}: passed in {time.monotonic() - started:.1f} s")
    return 0


sys.exit(main())
