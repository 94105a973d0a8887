#!/usr/bin/env bash
# Measures cpy-qvx side by side with its floors and peers, in one run, and
# prints a table. Not part of the test suite: it takes a few minutes and
# needs a gigabyte and a half of free disk in $BENCH_DIR (default: a fresh
# folder under /var/tmp).
#
#   bash bench/run.sh            all rows
#   BENCH_SIZES="1 64" bash bench/run.sh   only those sizes (MiB)
#   BENCH_REPEAT=7 bash bench/run.sh       each row the best of 7 runs
#   BENCH_ROWS=trace bash bench/run.sh     only the wire trace's rows
#   BENCH_ROWS=rate bash bench/run.sh      only qvx-sim-server rate=B's rows
#   BENCH_RATES="1000000" bash bench/run.sh  rate=B only at those B
#   BENCH_ROWS=lan bash bench/run.sh       only the rows over a delay line
#     between two network namespaces (bench/lan.sh; BENCH_LAN_DELAYS="0 5 20"
#     are the milliseconds each way, BENCH_LAN_IMAGE the image's bytes)
#
# On a shared machine one run of a row can take half as long again as the
# next; the best of several is the figure to compare.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# What the rows need is installed and built first: the private network
# below reaches no package archive.
if [ -z "${QVX_PRIVATE_NETWORK:-}" ]; then
  bash scripts/install-deps.sh >/dev/null
  bash scripts/build.sh >/dev/null
fi
# The portmapper listens on every address, so the run goes into a network
# namespace of its own, with loopback alone, where one can be made.
if [ -z "${QVX_PRIVATE_NETWORK:-}" ] && unshare -n true 2>/dev/null; then
  exec tests/backends/vxi11/in_private_network.sh bash "$top/bench/run.sh" "$@"
fi

sizes=${BENCH_SIZES:-"1 64 1024"}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/qvx-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

repeat=${BENCH_REPEAT:-1}

# Wall-clock seconds (to the microsecond) and peak resident kilobytes of
# one command, its standard input from $input: those of its fastest run of
# $repeat, each started with none of the rows' output files there.
input=/dev/null
measure() {
  local best=
  for _ in $(seq "$repeat"); do
    rm -f "$work/OUT.BIN" "$work/pyvisa.out" "$work/dd.out"
    local start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time.out" "$@" <"$input" >/dev/null 2>&1 || true
    local end=$EPOCHREALTIME
    best=$(faster "$best" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat "$work/time.out")")
  done
  printf '%s\n' "$best"
}
# Of two "seconds KiB" figures (the first may be empty), the one of fewer seconds.
faster() {
  if [ -z "$1" ] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN { exit !(a < b) }'; then
    printf '%s\n' "$2"
  else
    printf '%s\n' "$1"
  fi
}
printf 'OUT.BIN\n' >"$work/name.txt"
printf 'q\n' >"$work/quit.txt"

row() {  # label, seconds, floor seconds, KiB, floor KiB
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-34s %10s %10s %8s %12s %12s\n' "$1" "$2" "$3" "$ratio" "$4" "$5"
}

# The wire trace's cost: the same copy with QVX_TRACE set and without, the
# two taking turns on one server so that both meet the same load; "floor"
# is the run without the trace. A line per exchange: one per 2000-byte
# device_read over VXI-11, one per message (1 MiB) over HiSLIP.
trace_row() {  # label, MiB, QVX_INTERFACE with PORT for the server's port, "vxi11" or "hislip"
  local bytes=$(($2 * 1048576)) plain= traced= port
  "$top/build/qvx-sim-server" --no-portmap "image=$bytes" >"$work/trace-server.out" &
  local pid=$!
  for _ in $(seq 50); do grep -q "^$4 " "$work/trace-server.out" && break; sleep 0.1; done
  port=$(awk -v k="$4" '$1 == k {print $2}' "$work/trace-server.out")
  input="$work/name.txt"
  for _ in $(seq "$repeat"); do
    plain=$(faster "$plain" "$(repeat=1 QVX_INTERFACE="${3/PORT/$port}" QVX_TIMEOUT=120 measure "$top/build/cpy-qvx")")
    rm -f "$work/wire.trace"
    traced=$(faster "$traced" "$(repeat=1 QVX_INTERFACE="${3/PORT/$port}" QVX_TIMEOUT=120 QVX_TRACE="$work/wire.trace" measure "$top/build/cpy-qvx")")
    [ "$(stat -c %s OUT.BIN)" = "$bytes" ] || echo "$1: copied $(stat -c %s OUT.BIN) bytes" >&2
  done
  local lines tt mt tp mp
  lines=$(wc -l <"$work/wire.trace")
  rm -f OUT.BIN "$work/wire.trace"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  read -r tt mt <<<"$traced"
  read -r tp mp <<<"$plain"
  row "$1" "$tt" "$tp" "$mt" "$mp"
  echo "  ($lines trace lines)"
}
trace_rows() {
  trace_row "hislip ${BENCH_TRACE_HISLIP_MIB:-64} MiB, QVX_TRACE vs none" "${BENCH_TRACE_HISLIP_MIB:-64}" "hislip://127.0.0.1:PORT" hislip
  # Through the gateway's link, whose reads of 2000 bytes each trace a line:
  # the most lines a copy can trace. A LAN instrument's link reads ahead.
  trace_row "gpib0 ${BENCH_TRACE_VXI11_MIB:-16} MiB, QVX_TRACE vs none" "${BENCH_TRACE_VXI11_MIB:-16}" "vxi11://127.0.0.1:PORT/gpib0" vxi11
  trace_row "inst0 ${BENCH_TRACE_VXI11_MIB:-16} MiB, QVX_TRACE vs none" "${BENCH_TRACE_VXI11_MIB:-16}" "vxi11://127.0.0.1:PORT/inst0" vxi11
}


# qvx-sim-server rate=B over each protocol: the rate cpy-qvx gets, as a
# share of B (an image of a second and a half at B). BENCH_RATES: in bytes a second.
rate_rows() {
  local rate bytes pid setting t got
  for rate in ${BENCH_RATES:-100000 1000000 3000000 15000000}; do
    bytes=$((rate * 3 / 2))
    "$top/build/qvx-sim-server" --no-portmap "image=$bytes,rate=$rate" >"$work/rate.out" &
    pid=$!
    for _ in $(seq 50); do grep -q '^hislip ' "$work/rate.out" && break; sleep 0.1; done
    input="$work/name.txt"
    for setting in "vxi11://127.0.0.1:$(awk '/^vxi11 /{print $2}' "$work/rate.out")/inst0" \
                   "hislip://127.0.0.1:$(awk '/^hislip /{print $2}' "$work/rate.out")"; do
      read -r t _ < <(QVX_INTERFACE="$setting" QVX_TIMEOUT=30 measure "$top/build/cpy-qvx")
      got=$(stat -c %s OUT.BIN)
      rm -f OUT.BIN
      awk -v b="$rate" -v s="$got" -v t="$t" -v p="${setting%%:*}" \
        'BEGIN { printf "rate=%-9d over %-6s %10.0f bytes/s, %.3f of B\n", b, p, s / t, s / t / b }'
    done
    kill "$pid"; wait "$pid" 2>/dev/null || true
  done
}

printf '%-34s %10s %10s %8s %12s %12s\n' "row" "cpy-qvx s" "floor s" "ratio" "cpy-qvx KiB" "floor KiB"
if [ "${BENCH_ROWS:-}" = trace ]; then
  trace_rows
  exit 0
fi
if [ "${BENCH_ROWS:-}" = lan ]; then
  . "$top/bench/lan.sh"
  lan_rows
  exit 0
fi
if [ "${BENCH_ROWS:-}" = rate ]; then
  rate_rows
  exit 0
fi
for mib in $sizes; do
  bytes=$((mib * 1048576))
  input="$work/name.txt"
  read -r ts ms < <(QVX_INTERFACE="sim:image=$bytes" measure "$top/build/cpy-qvx")
  rm -f OUT.BIN
  input=/dev/null
  read -r td md < <(measure dd if=/dev/zero of=dd.out bs=512 count=$((bytes / 512)))
  rm -f dd.out
  row "sim ${mib} MiB vs dd bs=512" "$ts" "$td" "$ms" "$md"
done

# VXI-11 on loopback: the server registered with the portmapper, for
# pyvisa-py, which finds the core channel only through it.
vxi_mib=${BENCH_VXI11_MIB:-64}
vxi_bytes=$((vxi_mib * 1048576))
started_rpcbind=
if ! rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
  rpcbind -f &
  started_rpcbind=$!
  for _ in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
fi
start_server() {
  "$top/build/qvx-sim-server" "image=$vxi_bytes" >"$work/server.out" &
  server=$!
  for _ in $(seq 50); do grep -q '^vxi11 ' "$work/server.out" && break; sleep 0.1; done
  port=$(awk '/^vxi11 /{print $2}' "$work/server.out")
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; }

# cpy-qvx and its floor take turns on one server, so that on a busy machine
# both meet the same load and their ratio is the program's.
start_server
tv= tf=
for _ in $(seq "$repeat"); do
  input="$work/name.txt"
  tv=$(faster "$tv" "$(repeat=1 QVX_INTERFACE="vxi11://127.0.0.1/gpib0" QVX_TIMEOUT=120 measure "$top/build/cpy-qvx")")
  [ "$(stat -c %s OUT.BIN)" = "$vxi_bytes" ] || echo "cpy-qvx over VXI-11 copied $(stat -c %s OUT.BIN) bytes" >&2
  input=/dev/null
  tf=$(faster "$tf" "$(repeat=1 measure "$top/build/qvx-vxi11-floor" "$port" "$work/floor.out")")
  rm -f "$work/floor.out"
done
read -r tv mv <<<"$tv"
read -r tf mf <<<"$tf"
rm -f OUT.BIN
stop_server
start_server
input=/dev/null
read -r tp mp < <(measure /usr/bin/python3 "$top/bench/pyvisa_copy.py" "$work/pyvisa.out")
[ "$(stat -c %s pyvisa.out)" = "$vxi_bytes" ] || echo "pyvisa-py copied $(stat -c %s pyvisa.out) bytes" >&2
rm -f pyvisa.out
stop_server
[ -n "$started_rpcbind" ] && { kill "$started_rpcbind"; wait "$started_rpcbind" 2>/dev/null || true; }

mibps() { awk -v s="$1" -v m="$vxi_mib" 'BEGIN { printf "%.1f MiB/s", m / s }'; }
row "vxi11 ${vxi_mib} MiB vs pyvisa-py" "$tv" "$tp" "$mv" "$mp"
row "vxi11 ${vxi_mib} MiB vs device_read+write" "$tv" "$tf" "$mv" "$mf"
echo "throughput: cpy-qvx $(mibps "$tv"), pyvisa-py $(mibps "$tp"), device_read+write loop $(mibps "$tf")"

# HiSLIP on loopback through qvx-sim-server, against its floor (the same
# bytes read 2000 at a time from one TCP socket into a file) and against the
# VXI-11 back end on the same server.
hislip_mib=${BENCH_HISLIP_MIB:-64}
hislip_bytes=$((hislip_mib * 1048576))
"$top/build/qvx-sim-server" --no-portmap "image=$hislip_bytes" >"$work/hislip.out" &
hislip_server=$!
for _ in $(seq 50); do grep -q '^hislip ' "$work/hislip.out" && break; sleep 0.1; done
hislip_port=$(awk '/^hislip /{print $2}' "$work/hislip.out")
hislip_vxi11_port=$(awk '/^vxi11 /{print $2}' "$work/hislip.out")
input="$work/name.txt"
read -r th mh < <(QVX_INTERFACE="hislip://127.0.0.1:$hislip_port" QVX_TIMEOUT=120 measure "$top/build/cpy-qvx")
[ "$(stat -c %s OUT.BIN)" = "$hislip_bytes" ] || echo "cpy-qvx over HiSLIP copied $(stat -c %s OUT.BIN) bytes" >&2
rm -f OUT.BIN
read -r thv mhv < <(QVX_INTERFACE="vxi11://127.0.0.1:$hislip_vxi11_port/gpib0" QVX_TIMEOUT=120 measure "$top/build/cpy-qvx")
[ "$(stat -c %s OUT.BIN)" = "$hislip_bytes" ] || echo "cpy-qvx over VXI-11 copied $(stat -c %s OUT.BIN) bytes" >&2
rm -f OUT.BIN
kill "$hislip_server"; wait "$hislip_server" 2>/dev/null || true
input=/dev/null
read -r tr mr < <(measure "$top/build/qvx-tcp-floor" "$hislip_bytes" "$work/floor.out")
rm -f "$work/floor.out"
row "hislip ${hislip_mib} MiB vs TCP read loop" "$th" "$tr" "$mh" "$mr"
row "hislip ${hislip_mib} MiB vs vxi11, same server" "$th" "$thv" "$mh" "$mhv"
echo "throughput: cpy-qvx over HiSLIP $(awk -v s="$th" -v m="$hislip_mib" 'BEGIN { printf "%.1f MiB/s", m / s }'), over VXI-11 $(awk -v s="$thv" -v m="$hislip_mib" 'BEGIN { printf "%.1f MiB/s", m / s }') (qvx-sim-server)"

rate_rows

input="$work/quit.txt"
read -r tq mq < <(QVX_INTERFACE=sim measure "$top/build/cpy-qvx")
input=/dev/null
read -r tt mt < <(measure /bin/true)
row "start-up to the prompt (quit)" "$tq" "$tt" "$mq" "$mt"

trace_rows
