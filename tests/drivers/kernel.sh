#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guest's kernel: Debian's own package of the newest linux-image-6.1.0-N-amd64, fetched
# with apt-get download and unpacked into FOLDER, never installed. Its vmlinux, which qemu
# boots through its PVH entry, is taken out of the package's bzImage.
#
#   kernel.sh FOLDER
#
# Kept once unpacked: FOLDER/vmlinux, FOLDER/root (the package's files) and FOLDER/release.
# Exit status 77 where no such package can be had, which CI (CI=true) takes for a failure.
set -euo pipefail
folder=$1
[ -f "$folder/vmlinux" ] && [ -f "$folder/release" ] && exit 0
missing() {
    echo "$1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
newest() {
    apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' 2>/dev/null |
        cut -d' ' -f1 | sort -V | tail -n 1
}
package=$(newest)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null && package=$(newest)
fi
[ -n "$package" ] || missing "no linux-image-6.1.0-N-amd64 in the package lists"
rm -rf "$folder"
mkdir -p "$folder"
(cd "$folder" && apt-get download -q "$package" 2>&1) || missing "apt-get download $package failed"
dpkg-deb -x "$folder"/"$package"_*.deb "$folder/root"
release=${package#linux-image-}
python3 - "$folder/root/boot/vmlinuz-$release" "$folder/vmlinux.new" <<'PYTHON'
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit("no xz payload in " + sys.argv[1])
open(sys.argv[2], "wb").write(lzma.LZMADecompressor().decompress(image[start:]))
PYTHON
rm "$folder"/"$package"_*.deb
echo "$release" >"$folder/release"
mv "$folder/vmlinux.new" "$folder/vmlinux"
echo "guest kernel: $package"
