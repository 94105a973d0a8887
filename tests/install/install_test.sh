#!/usr/bin/env bash
# CMAKE --install of the build folder BUILD puts exactly FILE... under the
# prefix (paths relative to it), and the installed cpy-qvx runs.
#
#   install_test.sh CMAKE BUILD FILE...
set -euo pipefail
cmake=$1
build=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
expected=$(printf '%s\n' "$@" | sort)
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
if [ "$installed" != "$expected" ]; then
  echo "cmake --install put under the prefix:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi
version=$("$prefix/bin/cpy-qvx" --version)
[ "$version" = "cpy-qvx 1.0" ] || { echo "installed cpy-qvx --version: $version" >&2; exit 1; }
