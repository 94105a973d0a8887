#!/usr/bin/env bash
# Prints the folder that holds Debian 12's own kernel unpacked (not
# installed): boot/vmlinuz-VERSION and lib/modules/VERSION/ with its
# modules.dep. The package, linux-image-6.1.0-N-amd64, is the one that
# linux-image-amd64 depends on in the archive now; it is fetched by name
# with apt-get download, unpacked with dpkg-deb -x and kept in
# QVX_KERNEL_CACHE (default /var/cache/cpy-qvx-kernel), outside the
# checkout, so that a fresh clone reuses it. Where the archive cannot be
# asked, the newest kernel already there is used.
#
# Exit 77 with one line on standard error where no kernel can be had.
set -euo pipefail

cache=${QVX_KERNEL_CACHE:-/var/cache/cpy-qvx-kernel}

cannot() {
  echo "no kernel to boot: $*" >&2
  exit 77
}

# The package's name as the archive gives it now, or nothing.
current_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-6\.1\.0-[0-9]+-amd64$/ { print $2; exit }'
}

# The unpacked tree of a package, made once: unpacked beside it, then moved
# into place, so that a run stopped half-way leaves nothing that looks whole.
unpack() {
  local package=$1 tree=$cache/$1 work
  [[ -d $tree/lib/modules ]] && return 0
  work=$(mktemp -d "$cache/.fetch.XXXXXX") || return 1
  if (cd "$work" && apt-get download -q "$package" >"$work/apt.log" 2>&1) &&
    dpkg-deb -x "$work"/"$package"_*.deb "$work/tree" &&
    depmod -b "$work/tree" "$(ls "$work/tree/lib/modules")" &&
    rm -rf "$tree" && mv "$work/tree" "$tree"; then
    rm -rf "$work"
    return 0
  fi
  cat "$work/apt.log" >&2
  rm -rf "$work"
  return 1
}

newest_cached() {
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-6.1.0-*-amd64' | sort -V | tail -n 1
}

mkdir -p "$cache" 2>/dev/null || cannot "the cache $cache cannot be made"
exec 9>"$cache/.lock"
flock 9

# Lists older than the archive name a package it no longer has: they are
# brought up to date once, and the package asked for again.
fetched() {
  local package
  package=$(current_package || true)
  [[ -n $package ]] && unpack "$package" && echo "$package"
}
package=$(fetched 2>/dev/null) || { apt-get update -qq >/dev/null 2>&1 && package=$(fetched); } || package=
if [[ -n $package ]]; then
  # Older kernels are dropped, so the cache holds one.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-6.1.0-*-amd64' \
    ! -name "$package" -exec rm -rf {} +
  echo "$cache/$package"
  exit 0
fi
cached=$(newest_cached)
[[ -n $cached ]] || cannot "linux-image-amd64's kernel package cannot be fetched from the archive (apt-get update first?)"
echo "$cached"
