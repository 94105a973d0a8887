#!/usr/bin/env bash
# Measures cpy-qvx side by side with its floors and peers, in one run, and
# prints a table. Not part of the test suite: it takes a few minutes and
# needs a gigabyte and a half of free disk in $BENCH_DIR (default: a fresh
# folder under /var/tmp).
#
#   bash bench/run.sh            all rows
#   BENCH_SIZES="1 64" bash bench/run.sh   only those sizes (MiB)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh >/dev/null

sizes=${BENCH_SIZES:-"1 64 1024"}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qvx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# seconds and peak resident kilobytes of one command
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" >/dev/null 2>&1 </dev/null || true
  cat "$work/time.out"
}

copy_sim() {  # bytes
  printf 'OUT.BIN\n' | QVX_INTERFACE="sim:image=$1" /usr/bin/time -f "%e %M" -o "$work/time.out" \
    "$top/build/cpy-qvx" >/dev/null 2>&1 || true
  rm -f OUT.BIN
  cat "$work/time.out"
}

printf '%-34s %10s %10s %8s %12s %12s\n' "row" "cpy-qvx s" "floor s" "ratio" "cpy-qvx KiB" "floor KiB"
for mib in $sizes; do
  bytes=$((mib * 1048576))
  read -r ts ms < <(copy_sim "$bytes")
  read -r td md < <(measure dd if=/dev/zero of=dd.out bs=512 count=$((bytes / 512)))
  rm -f dd.out
  ratio=$(awk -v a="$ts" -v b="$td" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')
  printf '%-34s %10s %10s %8s %12s %12s\n' "sim ${mib} MiB vs dd bs=512" "$ts" "$td" "$ratio" "$ms" "$md"
done
