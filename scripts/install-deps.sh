#!/usr/bin/env bash
# Installs the Debian packages that cpy-qvx needs, with apt-get, and only
# those that are missing.
#
#   scripts/install-deps.sh run    what building and running the program needs
#   scripts/install-deps.sh        that and what the tests, the fuzz targets,
#                                  the benchmark and the Debian package need
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake pkg-config
  # the VXI-11 back end: ONC RPC and rpcgen
  libtirpc-dev rpcsvc-proto
  # <linux/usb/tmc.h>, the usbtmc driver's interface
  linux-libc-dev
)
FULL_PACKAGES=(
  "${RUN_PACKAGES[@]}"
  libgtest-dev
  libvterm-dev
  rpcbind python3-pyvisa-py lxi-tools
  # the benchmark's delay line (vde_switch, wirefilter): this kernel has no netem
  vde2
  # mDNS for the listing's test: the system bus, avahi-daemon, avahi-publish
  avahi-daemon avahi-utils dbus-daemon
  # the private network of the peer tests (ip, unshare) and the file size
  # limit of the disk-full test (prlimit)
  iproute2 util-linux
  # an independent decoder of a captured HiSLIP session
  tshark
  # the kernel tier: Debian's own kernel booted under qemu, from an
  # initramfs of busybox and the kernel's modules (tests/kernel/)
  qemu-system-x86 busybox-static cpio kmod
  # the fuzz targets: clang++, its libFuzzer and sanitizer runtimes, and
  # llvm-symbolizer for readable reports
  clang libclang-rt-14-dev llvm
  # the manual pages' check (man --warnings, groff) and the Debian package
  man-db groff-base
  debhelper dpkg-dev fakeroot lintian git
)

case "${1:-full}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  full) PACKAGES=("${FULL_PACKAGES[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [run|full]" >&2; exit 2 ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
# apt-get's own totals (packages new and upgraded, the download, the space
# taken) are shown as apt prints them, as they come; the rest of its output
# only when it fails.
apt_install() {
  local log status=0
  log=$(mktemp)
  apt-get install -y -q --no-install-recommends "$@" 2>&1 | tee "$log" \
    | { grep --line-buffered -E '^[0-9]+ upgraded|^Need to get|^After this operation' || true; } \
    || status=$?
  ((status == 0)) || cat "$log" >&2
  rm -f "$log"
  return "$status"
}

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt_install "${missing[@]}"
fi
