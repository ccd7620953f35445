#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the guest's initramfs, a cpio archive in the kernel's "newc" format, from the files
# named on the command line: no mknod and no root, as device nodes are only entries here.
#
#   initramfs.py OUTPUT GUEST_PATH=HOST_PATH...
#
# Each GUEST_PATH gets the HOST_PATH's bytes, executable where the host's file is; the folders
# on the way, /dev/console and the busybox applets' links are added.
import os
import stat
import sys

APPLETS = ("sh cat echo grep insmod kill ls md5sum mkdir mount poweroff sed sleep stty sync tr uname").split()


class Archive:
    def __init__(self, out):
        self.out = out
        self.inode = 1
        self.folders = set()

    def entry(self, name, mode, data=b"", major=0, minor=0):
        header = "070701" + "".join(
            f"{value:08x}" for value in (self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, major,
                                         minor, len(name) + 1, 0))
        self.inode += 1
        block = header.encode() + name.encode() + b"\0"
        block += b"\0" * (-len(block) % 4) + data + b"\0" * (-len(data) % 4)
        self.out.write(block)

    def folder(self, path):
        parent = os.path.dirname(path)
        if parent and parent not in self.folders:
            self.folder(parent)
        if path not in self.folders:
            self.folders.add(path)
            self.entry(path, stat.S_IFDIR | 0o755)

    def file(self, path, data, mode):
        self.folder(os.path.dirname(path))
        self.entry(path, mode, data)


def write(output, files):
    with open(output, "wb") as out:
        archive = Archive(out)
        for folder in ("dev", "proc", "sys", "tmp", "bin"):
            archive.folder(folder)
        archive.entry("dev/console", stat.S_IFCHR | 0o600, major=5, minor=1)
        for pair in files:
            guest, host = pair.split("=", 1)
            executable = os.stat(host).st_mode & 0o111
            with open(host, "rb") as source:
                archive.file(guest.lstrip("/"), source.read(),
                             stat.S_IFREG | (0o755 if executable else 0o644))
        for applet in APPLETS:
            archive.entry(f"bin/{applet}", stat.S_IFLNK | 0o777, b"busybox")
        archive.entry("TRAILER!!!", 0)


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2:])
