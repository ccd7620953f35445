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
# Newest first: a list a little older than the archive may name one that has gone.
candidates() {
    apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' 2>/dev/null |
        cut -d' ' -f1 | sort -rV
}
packages=$(candidates)
if [ -z "$packages" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null && packages=$(candidates)
fi
[ -n "$packages" ] || missing "no linux-image-6.1.0-N-amd64 in the package lists"
rm -rf "$folder"
mkdir -p "$folder"
package=
for candidate in $packages; do
    if (cd "$folder" && apt-get download -q "$candidate" 2>&1); then
        package=$candidate
        break
    fi
done
[ -n "$package" ] || missing "apt-get download failed for every linux-image-6.1.0-N-amd64"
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
# Of the package's files, only the modules the guest loads are kept.
drivers=lib/modules/$release/kernel/drivers
keep=$folder/keep
for module in usb/common/usb-common usb/core/usbcore usb/host/xhci-hcd usb/host/xhci-pci \
    usb/serial/usbserial usb/serial/ftdi_sio; do
    mkdir -p "$keep/$drivers/$(dirname "$module")"
    mv "$folder/root/$drivers/$module.ko" "$keep/$drivers/$module.ko"
done
rm -rf "$folder/root"
mv "$keep" "$folder/root"
echo "$release" >"$folder/release"
mv "$folder/vmlinux.new" "$folder/vmlinux"
echo "guest kernel: $package"
