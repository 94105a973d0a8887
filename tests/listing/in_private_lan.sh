#!/bin/sh
# Runs a command as in_private_network.sh does, with two LANs beside
# loopback, each a veth pair: on qvxlan 198.51.100.7/24 with its broadcast
# set (198.51.100.255), QVX_PRIVATE_LAN set to that address; on qvxbare
# 10.77.0.2/24 added without a broadcast, as "ip addr add" leaves it unless
# told "brd +", QVX_BARE_LAN set to that address. Exit code 77 (skipped)
# where the namespace or the pairs cannot be made.
here=$(dirname "$0")
exec "$here/../backends/vxi11/in_private_network.sh" sh -c '
  ip link add qvxlan type veth peer name qvxpeer 2>/dev/null || exit 77
  ip link add qvxbare type veth peer name qvxbarepeer 2>/dev/null || exit 77
  ip addr add 198.51.100.7/24 broadcast + dev qvxlan &&
  ip addr add 10.77.0.2/24 dev qvxbare &&
  for link in qvxlan qvxpeer qvxbare qvxbarepeer; do ip link set $link up || exit 1; done &&
  QVX_PRIVATE_LAN=198.51.100.7 QVX_BARE_LAN=10.77.0.2 exec "$@"' sh "$@"
