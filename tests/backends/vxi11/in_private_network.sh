#!/bin/sh
# Runs a command in a network namespace of its own, in which only loopback
# is up, with QVX_PRIVATE_NETWORK set. The namespace also gets its own /run,
# so that a portmapper started there does not meet the host's lock and
# socket files. Exit code 77 (skipped) where no such namespace can be made.
unshare -n -m true 2>/dev/null || exit 77
exec unshare -n -m sh -c '
  ip link set lo up &&
  mount -t tmpfs -o mode=755 tmpfs /run &&
  mkdir -p /run/rpcbind &&
  { chown _rpc /run/rpcbind 2>/dev/null || true; } &&
  QVX_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
