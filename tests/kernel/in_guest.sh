#!/usr/bin/env bash
# Runs a program inside a guest: Debian 12's own kernel (fetch_kernel.sh)
# booted under qemu-system-x86_64 with software emulation, from an
# initramfs made on the fly (make_initramfs.sh), the host's root shared
# read-only through 9p and entered with chroot (guest_init.sh), so that the
# program, its libraries and every path it names are the host's own. The
# guest has its own /tmp, /dev, /sys (configfs mounted) and the simulated
# USB device controller dummy_udc.0, with the usbtmc driver loaded.
#
#   in_guest.sh PROGRAM [ARGUMENTS...]
#
# The program starts in the current directory, with QVX_GUEST=1 in its
# environment (and PATH, HOME, LANG); its standard output and
# error come out on this one's standard output when the guest has ended,
# and its exit status is this one's. The program has QVX_GUEST_SECONDS
# (default 150) inside the guest, the whole boot QVX_BOOT_SECONDS (default
# 240) on the host; a guest that outlives either is stopped and the run
# fails, with the end of the guest's console. Exit 77 (skipped), with one
# line that says why, where no guest can be booted here: no qemu, no
# kernel package, no static busybox.
#
# Software emulation (TCG) unless QVX_GUEST_ACCEL says otherwise
# (QVX_GUEST_ACCEL=kvm where that kernel is seen to boot with it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
guest_seconds=${QVX_GUEST_SECONDS:-150}
boot_seconds=${QVX_BOOT_SECONDS:-240}
accel=${QVX_GUEST_ACCEL:-tcg}

skip() {
  echo "kernel tier skipped: $*"
  exit 77
}

command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (apt-get install qemu-system-x86)"
tree=$("$here/fetch_kernel.sh" 2>&1) || skip "$tree"

work=$(mktemp -d /tmp/qvx-guest.XXXXXX)
trap 'rm -rf "$work"' EXIT
made=$("$here/make_initramfs.sh" "$tree" "$work/initramfs" 2>&1) || skip "$made"
mkdir "$work/out"

# Each word single-quoted for the guest's /bin/sh.
quoted() {
  local word
  for word in "$@"; do printf " '%s'" "${word//\'/\'\\\'\'}"; done
}
{
  echo "export PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 QVX_GUEST=1"
  echo "cd$(quoted "$PWD") || exit 1"
  echo "exec timeout -k 5 $guest_seconds$(quoted "$@")"
} >"$work/out/command"

version=$(ls "$tree/lib/modules")
started=$SECONDS
set +e
timeout -k 5 "$boot_seconds" qemu-system-x86_64 \
  -accel "$accel" -m 1024 -smp 2 -nodefaults -display none -no-reboot \
  -serial "file:$work/console" \
  -kernel "$tree/boot/vmlinuz-$version" -initrd "$work/initramfs" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$work/out,mount_tag=out,security_model=none" \
  </dev/null >"$work/qemu.log" 2>&1
qemu=$?
set -e

cat "$work/out/output" 2>/dev/null || true
if [[ -s $work/out/status ]]; then
  echo "(the guest ran for $((SECONDS - started)) s)"
  exit "$(cat "$work/out/status")"
fi
if ((qemu == 124 || qemu == 137)); then
  echo "the guest did not end within $boot_seconds s (QVX_BOOT_SECONDS); its console ended:"
else
  echo "the guest ended without the program's status (qemu's exit $qemu); qemu said:"
  cat "$work/qemu.log"
  echo "and the guest's console ended:"
fi
tail -n 30 "$work/console" | tr -d '\r'
exit 1
