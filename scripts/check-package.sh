#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree and checks it: the
# programs in usr/bin, their manual pages gzipped in usr/share/man/man1,
# nothing of the tests, stand-ins, benchmark or fuzz targets, libtirpc among
# its dependencies, and no error from lintian. Leaves the package in
# build-deb/.
#
#   scripts/check-package.sh
#
# The copy holds the files that git tracks or would track (committed or
# not, ignored ones left out), so no build folder of the checkout gets in.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

work=$(mktemp -d /tmp/qvx-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/cpy-qvx

fail() {
  echo "check-package: $*" >&2
  exit 1
}

copyTree() {
  mkdir "$tree"
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' name; do [ -e "$name" ] && printf '%s\0' "$name"; done \
    | tar -c --null -T - | tar -x -C "$tree"
}

buildPackage() {
  if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" \
        dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed (the lines above end its log)"
  fi
}

# The programs that the tree builds: cpy-qvx, and the simulated
# instrument's server once the tree has it.
expectedPrograms() {
  echo cpy-qvx
  if grep -qs 'add_executable(qvx-sim-server' $(find src -name CMakeLists.txt); then
    echo qvx-sim-server
  fi
}

checkContents() {
  local deb=$1 files programs pages
  files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||')
  programs=$(expectedPrograms)
  [ "$(grep '^usr/bin/.' <<<"$files" | sed 's|^usr/bin/||' | sort)" = "$(sort <<<"$programs")" ] \
    || fail "usr/bin should hold exactly: $(echo $programs); the package holds:"$'\n'"$files"
  pages=$(sed 's|$|.1.gz|' <<<"$programs" | sort)
  [ "$(grep '^usr/share/man/man1/.' <<<"$files" | sed 's|^usr/share/man/man1/||' | sort)" = "$pages" ] \
    || fail "usr/share/man/man1 should hold exactly: $(echo $pages); the package holds:"$'\n'"$files"
  ! grep -Ei 'test|stand-?in|bench|fuzz|\.so|\.a$|include/' <<<"$files" \
    || fail "the package holds files of the build or the tests (above)"
  dpkg-deb -f "$deb" Depends | grep -q 'libtirpc3' \
    || fail "the package does not depend on libtirpc3: $(dpkg-deb -f "$deb" Depends)"
}

checkLintian() {
  local deb=$1
  # Root is warned about, not refused; the build folder is a throwaway copy.
  lintian --fail-on error --allow-root --info "$deb" || fail "lintian reports errors on $deb"
}

copyTree
buildPackage
shopt -s nullglob
debs=("$work"/cpy-qvx_*.deb)
((${#debs[@]} == 1)) || fail "expected one cpy-qvx package, found: ${debs[*]:-none}"
checkContents "${debs[0]}"
checkLintian "${debs[0]}"
mkdir -p "$top/build-deb"
rm -f "$top"/build-deb/cpy-qvx_*.deb
cp "${debs[0]}" "$top/build-deb/"
echo "package checked: build-deb/$(basename "${debs[0]}")"
