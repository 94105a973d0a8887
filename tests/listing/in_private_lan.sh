#!/bin/sh
# Runs a command as in_private_network.sh does, with a LAN beside loopback:
# a veth pair whose end qvxlan has 198.51.100.7/24 (broadcast
# 198.51.100.255), and QVX_PRIVATE_LAN set to that address. Exit code 77
# (skipped) where the namespace or the pair cannot be made.
here=$(dirname "$0")
exec "$here/../backends/vxi11/in_private_network.sh" sh -c '
  ip link add qvxlan type veth peer name qvxpeer 2>/dev/null || exit 77
  ip addr add 198.51.100.7/24 broadcast + dev qvxlan &&
  ip link set qvxlan up && ip link set qvxpeer up &&
  QVX_PRIVATE_LAN=198.51.100.7 exec "$@"' sh "$@"
