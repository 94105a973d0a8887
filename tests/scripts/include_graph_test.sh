#!/usr/bin/env bash
# scripts/include-graph.py on a copy of the tree, changed one way per case:
#   include_graph_test.sh SCRIPT ROOT
# The tree as it is passes; an include planted up or sideways fails; a link
# declared in CMake allows its include, and then the code map's table must say
# so too; links that make a cycle fail.
set -u
script=$1
root=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
failures=0

fresh_copy() {
  rm -rf "$tree"
  mkdir "$tree"
  cp -r "$root/src" "$root/CMakeLists.txt" "$root/docs" "$tree/"
}

plant() {  # FILE LINE: LINE appended to src/FILE
  printf '%s\n' "$2" >>"$tree/src/$1"
}

link() {  # FOLDER TARGET LIBRARY: FOLDER's TARGET links LIBRARY too
  printf 'target_link_libraries(%s PUBLIC %s)\n' "$2" "$3" >>"$tree/src/$1/CMakeLists.txt"
}

retable() {  # the code map's table replaced by the one the script prints
  python3 -S "$script" --root "$tree" --table >"$scratch/table"
  python3 - "$tree/docs/code-map.md" "$scratch/table" <<'EOF'
import sys
page, table = open(sys.argv[1]).read().split("\n"), open(sys.argv[2]).read().splitlines()
start = page.index(table[0])
end = start
while end < len(page) and page[end].startswith("|"):
    end += 1
open(sys.argv[1], "w").write("\n".join(page[:start] + table + page[end:]))
EOF
}

# CASE OUTCOME MESSAGE: the check on the changed copy ends with OUTCOME
# (pass or fail), and when it fails its standard error holds MESSAGE.
expect() {
  local what=$1 outcome=$2 message=${3:-}
  python3 -S "$script" --root "$tree" >/dev/null 2>"$scratch/err"
  local status=$?
  if [ "$outcome" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL $what: the check failed: $(cat "$scratch/err")"
    failures=$((failures + 1))
  elif [ "$outcome" = fail ] && { [ $status -eq 0 ] || ! grep -qF -- "$message" "$scratch/err"; }; then
    echo "FAIL $what: expected a failure saying \"$message\"; status $status: $(cat "$scratch/err")"
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

fresh_copy
expect "the tree as it is" pass

fresh_copy
plant runtime/raise.cc '#include "transfer/trap.h"'
expect "runtime includes transfer (up)" fail "src/runtime/raise.cc includes transfer/"

fresh_copy
plant console/screen.cc '#include "files/files.h"'
expect "console includes files (sideways)" fail "src/console/screen.cc includes files/"

fresh_copy
plant backends/sim/sim_backend.cc '#include "backends/gpib/gpib_backend.h"'
expect "one back end includes another (sideways)" fail \
  "src/backends/sim/sim_backend.cc includes backends/gpib/"

fresh_copy
plant transfer/trap.cc '#include "backends/sim/sim_backend.h"'
expect "transfer includes a back end that bus links privately" fail \
  "src/transfer/trap.cc includes backends/sim/"

fresh_copy
plant console/screen.cc '#include "files/files.h"'
link console qvxconsole qvxfiles
expect "a declared link, the code map not told" fail "docs/code-map.md's table of the folders"
retable
expect "a declared link, the code map told" pass

fresh_copy
link runtime qvxruntime qvxconsole
plant runtime/raise.cc '#include "console/console.h"'
expect "a cycle declared in CMake" fail "the link declarations make a cycle: console -> runtime -> console"

exit $((failures > 0))
