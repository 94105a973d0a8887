#!/usr/bin/env bash
# Installs the Debian packages that cpy-qvx needs to build and test, with
# apt-get, and only those that are missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev
  libvterm-dev
  libtirpc-dev rpcsvc-proto
  rpcbind python3-pyvisa-py lxi-tools
  # the private network of the peer tests (ip, unshare) and the file size
  # limit of the disk-full test (prlimit)
  iproute2 util-linux
  # an independent decoder of a captured HiSLIP session
  tshark
  # the fuzz targets: clang++, its libFuzzer and sanitizer runtimes, and
  # llvm-symbolizer for readable reports
  clang libclang-rt-14-dev llvm
)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
