#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ in build-fuzz/ and runs
# them, all side by side.
#
#   fuzz/run.sh short                      each target for 10 seconds (the test suite's run)
#   fuzz/run.sh long [SECONDS] [TARGET...]  by hand: each target, or those named, for
#                                          SECONDS (600 unless told)
#
# A target starts from its seeds in fuzz/corpus/NAME/, which are only read,
# and from the inputs that earlier runs kept in build-fuzz/fuzz-corpus/NAME/,
# where it keeps the new ones. Its output is in build-fuzz/fuzz-logs/NAME.log.
# An input that breaks a property or upsets a sanitizer is saved in
# build-fuzz/fuzz-findings/; the script then names it, shows the end of the
# log, and fails. Rerun one with: build-fuzz/fuzz/fuzz_NAME FILE
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '5,7s/^# //p' "$0" >&2
  exit 2
}

case "${1:-}" in
  short) seconds=10; shift ;;
  long) seconds=${2:-600}; shift $(($# < 2 ? $# : 2)) ;;
  *) usage ;;
esac
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_FUZZ=ON -DQVX_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target qvx_fuzz -j "$(nproc)" >/dev/null

if (($#)); then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz/targets.txt"
fi
mkdir -p "$build/fuzz-logs" "$build/fuzz-findings"

declare -A runs
for name in "${targets[@]}"; do
  [[ -x $build/fuzz/fuzz_$name ]] || { echo "no fuzz target $name" >&2; exit 2; }
  mkdir -p "$build/fuzz-corpus/$name"
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$name-" \
    "$build/fuzz-corpus/$name" "fuzz/corpus/$name" >"$build/fuzz-logs/$name.log" 2>&1 &
  runs[$name]=$!
done

failed=0
for name in "${targets[@]}"; do
  log=$build/fuzz-logs/$name.log
  if wait "${runs[$name]}"; then
    echo "fuzz_$name: $(grep -o 'Done [0-9]* runs' "$log" | tail -1 || echo "no runs"), nothing found"
  else
    failed=1
    echo "fuzz_$name: FOUND SOMETHING"
    grep -h 'Test unit written to' "$log" || true
    tail -n 40 "$log"
  fi
done
exit "$failed"
