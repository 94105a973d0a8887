#!/bin/sh
# Runs a command as in_private_network.sh does, with a network on which no
# host answers beside loopback: 192.0.2.2/24 on one end of a veth pair whose
# other end has no address, so that nothing answers for 192.0.2.1. Exit
# code 77 (skipped) where the namespace or the pair cannot be made.
here=$(dirname "$0")
exec "$here/../backends/vxi11/in_private_network.sh" sh -c '
  ip link add qvxsilent type veth peer name qvxpeer 2>/dev/null || exit 77
  ip addr add 192.0.2.2/24 dev qvxsilent &&
  ip link set qvxsilent up && ip link set qvxpeer up &&
  exec "$@"' sh "$@"
