# The LAN rows of bench/run.sh (BENCH_ROWS=lan), sourced by it: they use
# its measure, faster and row, $top, $work and $repeat.
#
# Two network namespaces, a client and a server, joined through a delay
# line, as an instrument across a site or a VPN is reached:
#
#   client veth -- bridge B1 -- tap A == vde_switch -- wirefilter -d MS
#        -- vde_switch == tap B -- bridge B0 -- veth server
#
# This kernel has no netem, so the delay is wirefilter's (Debian's vde2):
# it holds each frame MS milliseconds in each direction, so a round trip
# gains twice MS. BENCH_LAN_DELAYS lists the one-way delays (default
# "0 5 20": round trips of about 0.4, 11 and 41 ms); each is measured with
# TCP connects from the client before its rows. In the server's namespace
# qvx-sim-server serves the 300 KB image (BENCH_LAN_IMAGE bytes; then
# BENCH_LAN_BIG_MIB, default 64, over inst0 at the first delay) and a
# portmapper runs, through which pyvisa-py finds the core channel; cpy-qvx
# is given the port. cpy-qvx and pyvisa-py take turns, best of $repeat.
# pyvisa-py 0.5 has no HiSLIP: that row has no peer. At each delay, gpib0
# is also copied with QVX_GATEWAY_READ=65536 against the copy without it.

lan_ids=$(($$ % 100000))
lan_client=qvxc$lan_ids lan_server=qvxs$lan_ids
lan_client_addr=10.29.0.1 lan_server_addr=10.29.0.2
lan_pids=() lan_links=() lan_namespaces=() lan_pidfiles=()

# Every process, namespace, link and tap the LAN rows made, undone: the
# processes by the pids this script started or their pid files name.
lan_teardown() {
  local pid file
  for pid in "${lan_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for file in "${lan_pidfiles[@]}"; do
    [ -s "$file" ] && kill "$(cat "$file" 2>/dev/null)" 2>/dev/null || true
  done
  for pid in "${lan_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for file in "${lan_namespaces[@]}"; do ip netns delete "$file" 2>/dev/null || true; done
  for file in "${lan_links[@]}"; do ip link delete "$file" 2>/dev/null || true; done
  lan_pids=() lan_pidfiles=() lan_namespaces=() lan_links=()
}

# Until the command succeeds, a tenth of a second apart, at most $1 tries.
lan_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The two namespaces, their bridges and the wire, with no delay yet.
lan_network() {
  local b0=qb0$lan_ids b1=qb1$lan_ids ta=qta$lan_ids tb=qtb$lan_ids
  local vc=qvc$lan_ids vs=qvs$lan_ids link
  ip netns add "$lan_client" && lan_namespaces+=("$lan_client")
  ip netns add "$lan_server" && lan_namespaces+=("$lan_server")
  ip link add "$b0" type bridge && lan_links+=("$b0")
  ip link add "$b1" type bridge && lan_links+=("$b1")
  ip link add "$vc" type veth peer name eth0 netns "$lan_client" && lan_links+=("$vc")
  ip link add "$vs" type veth peer name eth0 netns "$lan_server" && lan_links+=("$vs")
  ip tuntap add "$ta" mode tap && lan_links+=("$ta")
  ip tuntap add "$tb" mode tap && lan_links+=("$tb")
  ip link set "$vc" master "$b1"
  ip link set "$ta" master "$b1"
  ip link set "$vs" master "$b0"
  ip link set "$tb" master "$b0"
  for link in "$b0" "$b1" "$vc" "$vs" "$ta" "$tb"; do ip link set "$link" up; done
  ip -n "$lan_client" addr add "$lan_client_addr/24" dev eth0
  ip -n "$lan_server" addr add "$lan_server_addr/24" dev eth0
  for link in lo eth0; do
    ip -n "$lan_client" link set "$link" up
    ip -n "$lan_server" link set "$link" up
  done
  # vde2 2.3's wirefilter joins two switches' sockets (no tap:// plugs):
  # one switch on each tap.
  vde_switch --daemon --hub --tap "$ta" --sock "$work/vde-a" --pidfile "$work/vde-a.pid"
  lan_pidfiles+=("$work/vde-a.pid")
  vde_switch --daemon --hub --tap "$tb" --sock "$work/vde-b" --pidfile "$work/vde-b.pid"
  lan_pidfiles+=("$work/vde-b.pid")
  lan_until 50 test -S "$work/vde-a/ctl"
  lan_until 50 test -S "$work/vde-b/ctl"
}

# Whether process $1 has ended (a daemon's end may leave it a zombie).
lan_gone() {
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# The delay line at $1 ms each way, in place of the one before.
lan_wire() {
  local pid
  if [ -s "$work/wire.pid" ]; then
    pid=$(cat "$work/wire.pid")
    kill "$pid" 2>/dev/null || true
    lan_until 50 lan_gone "$pid"
    rm -f "$work/wire.pid"
  fi
  wirefilter --daemon --pidfile "$work/wire.pid" -v "$work/vde-a:$work/vde-b" -d "$1"
  lan_pidfiles+=("$work/wire.pid")
}

# The portmapper (once) and qvx-sim-server in the server's namespace,
# serving an image of $1 bytes, in place of the server before.
lan_serve() {
  if [ -z "${lan_rpcbind:-}" ]; then
    ip netns exec "$lan_server" rpcbind -f &
    lan_rpcbind=$!
    lan_pids+=($!)
    lan_until 50 ip netns exec "$lan_server" rpcinfo -p 127.0.0.1 >/dev/null
  fi
  if [ -n "${lan_sim:-}" ]; then
    kill "$lan_sim"
    wait "$lan_sim" 2>/dev/null || true
  fi
  ip netns exec "$lan_server" "$top/build/qvx-sim-server" --listen "$lan_server_addr" \
    "image=$1" >"$work/lan-server.out" &
  lan_sim=$!
  lan_pids+=($!)
  lan_until 50 grep -q '^hislip ' "$work/lan-server.out"
  lan_vxi11_port=$(awk '/^vxi11 /{print $2}' "$work/lan-server.out")
  lan_hislip_port=$(awk '/^hislip /{print $2}' "$work/lan-server.out")
}

# The round trip from the client to the server in ms: the median of 21
# TCP connects (one SYN and its SYN-ACK each), once the line carries one.
lan_round_trip() {
  ip netns exec "$lan_client" /usr/bin/python3 - "$lan_server_addr" "$lan_vxi11_port" <<'EOF'
import socket, sys, time
address = (sys.argv[1], int(sys.argv[2]))
deadline = time.monotonic() + 30
while True:
    try:
        socket.create_connection(address, timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("no connection across the delay line within 30 s")
        time.sleep(0.1)
times = []
for _ in range(21):
    s = socket.socket()
    start = time.perf_counter()
    s.connect(address)
    times.append(time.perf_counter() - start)
    s.close()
print("%.1f" % (sorted(times)[10] * 1000))
EOF
}

# One row: cpy-qvx over $2 (QVX_INTERFACE) against pyvisa-py on resource
# $3 (or none), in turns, an image of $lan_bytes. $1 labels it. cpy-qvx's seconds are those of
# its whole run (start-up, about 6 ms, included); pyvisa-py's are its copy
# alone, from opening the resource (its interpreter and import, some 0.3 s,
# left out).
lan_row() {
  local ours= theirs= t m tp mp
  for _ in $(seq "$repeat"); do
    input="$work/name.txt"
    ours=$(faster "$ours" "$(repeat=1 QVX_INTERFACE="$2" QVX_TIMEOUT=120 measure ip netns exec "$lan_client" "$top/build/cpy-qvx")")
    [ "$(stat -c %s OUT.BIN)" = "$lan_bytes" ] || echo "$1: cpy-qvx copied $(stat -c %s OUT.BIN) bytes" >&2
    rm -f OUT.BIN
    [ -n "$3" ] || continue
    input=/dev/null
    read -r _ mp < <(repeat=1 PYVISA_COPY_SECONDS="$work/pyvisa.seconds" measure ip netns exec "$lan_client" /usr/bin/python3 "$top/bench/pyvisa_copy.py" "$work/pyvisa.out" "$3")
    theirs=$(faster "$theirs" "$(cat "$work/pyvisa.seconds") $mp")
    [ "$(stat -c %s pyvisa.out)" = "$lan_bytes" ] || echo "$1: pyvisa-py copied $(stat -c %s pyvisa.out) bytes" >&2
    rm -f pyvisa.out
  done
  read -r t m <<<"$ours"
  read -r tp mp <<<"${theirs:-0 -}"
  row "$1" "$t" "${theirs:+$tp}" "$m" "${theirs:+$mp}"
}

# One row: cpy-qvx through a gateway's link with QVX_GATEWAY_READ=$2 against
# the same copy without it, in turns (the "floor" column is the copy
# without); $1 labels it.
lan_gateway_read_row() {
  local with= without= t m tw mw
  input="$work/name.txt"
  for _ in $(seq "$repeat"); do
    with=$(faster "$with" "$(repeat=1 QVX_INTERFACE="vxi11://$server/gpib0" QVX_GATEWAY_READ="$2" QVX_TIMEOUT=120 measure ip netns exec "$lan_client" "$top/build/cpy-qvx")")
    [ "$(stat -c %s OUT.BIN)" = "$lan_bytes" ] || echo "$1: cpy-qvx copied $(stat -c %s OUT.BIN) bytes" >&2
    without=$(faster "$without" "$(repeat=1 QVX_INTERFACE="vxi11://$server/gpib0" QVX_TIMEOUT=120 measure ip netns exec "$lan_client" "$top/build/cpy-qvx")")
    rm -f OUT.BIN
  done
  read -r t m <<<"$with"
  read -r tw mw <<<"$without"
  row "$1" "$t" "$tw" "$m" "$mw"
}

lan_rows() {
  if [ -z "${QVX_PRIVATE_NETWORK:-}" ]; then
    echo "lan rows skipped: they need a network namespace of their own" >&2
    return 0
  fi
  local image=${BENCH_LAN_IMAGE:-307278} big=${BENCH_LAN_BIG_MIB:-64}
  local delays=${BENCH_LAN_DELAYS:-0 5 20} delay rtt server
  trap 'lan_teardown; rm -rf "$work"' EXIT
  lan_network
  lan_bytes=$image
  lan_serve "$lan_bytes"
  server="$lan_server_addr:$lan_vxi11_port"
  for delay in $delays; do
    lan_wire "$delay"
    rtt=$(lan_round_trip)
    echo "delay line: ${delay} ms each way, round trip ${rtt} ms; vs pyvisa-py read_raw"
    lan_row "inst0 ${lan_bytes} B, rtt ${rtt} ms" "vxi11://$server/inst0" \
      "TCPIP0::$lan_server_addr::inst0::INSTR"
    lan_row "gpib0 ${lan_bytes} B, rtt ${rtt} ms" "vxi11://$server/gpib0" \
      "TCPIP0::$lan_server_addr::gpib0,1::INSTR"
    lan_gateway_read_row "gpib0 QVX_GATEWAY_READ=65536 vs none, rtt ${rtt} ms" 65536
    lan_row "hislip ${lan_bytes} B, rtt ${rtt} ms" "hislip://$lan_server_addr:$lan_hislip_port" ""
  done
  # cpy-qvx's own start-up, part of each of its figures above.
  local tq mq
  input="$work/quit.txt"
  read -r tq mq < <(QVX_INTERFACE=sim measure ip netns exec "$lan_client" "$top/build/cpy-qvx")
  row "cpy-qvx start-up to the prompt (q)" "$tq" "" "$mq" ""
  # Peak memory at a large image, over the first delay.
  [ "$big" -gt 0 ] || { lan_teardown; return 0; }
  lan_wire "${delays%% *}"
  lan_bytes=$((big * 1048576))
  lan_serve "$lan_bytes"
  server="$lan_server_addr:$lan_vxi11_port"
  rtt=$(lan_round_trip)
  lan_row "inst0 ${big} MiB, rtt ${rtt} ms" "vxi11://$server/inst0" \
    "TCPIP0::$lan_server_addr::inst0::INSTR"
  lan_teardown
}
