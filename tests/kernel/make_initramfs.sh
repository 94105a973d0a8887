#!/usr/bin/env bash
# Writes an initramfs (an uncompressed newc cpio) for the unpacked kernel
# in TREE: the static busybox, guest_init.sh as /init, and the kernel's own
# modules that the guest loads, each after those it depends on (as
# modules.dep says), listed in that order in /modules/order.
#
#   make_initramfs.sh TREE OUTPUT
#
# Exit 77 with one line on standard error where busybox-static or kmod is
# missing.
set -euo pipefail

tree=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)

# virtio's PCI transport and 9p for the host's files, overlay to write
# over them; the simulated USB device controller and host (dummy_hcd),
# configfs gadgets with FunctionFS functions, and the usbtmc driver itself.
MODULES=(virtio_pci 9pnet_virtio 9p overlay dummy_hcd libcomposite usb_f_fs usbtmc)

busybox=$(command -v busybox || true)
if [[ -z $busybox ]] || ldd "$busybox" >/dev/null 2>&1; then
  echo "no static busybox for the guest: apt-get install busybox-static" >&2
  exit 77
fi
command -v modprobe >/dev/null || { echo "no modprobe to order the guest's modules: apt-get install kmod" >&2; exit 77; }

version=$(ls "$tree/lib/modules")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,host,root,writes,out,modules}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp "$here/guest_init.sh" "$root/init"

for module in "${MODULES[@]}"; do
  modprobe -d "$tree" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r path; do
  cp "$path" "$root/modules/"
  basename "$path" >>"$root/modules/order"
done

(cd "$root" && find . | cpio --quiet -o -H newc -R 0:0) >"$output"
