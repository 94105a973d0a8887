#!/bin/sh
# Runs a command in a network namespace of its own, in which only loopback
# is up, with QVX_PRIVATE_NETWORK set. Exit code 77 (skipped) where no such
# namespace can be made.
unshare -n true 2>/dev/null || exit 77
exec unshare -n sh -c 'ip link set lo up && QVX_PRIVATE_NETWORK=1 exec "$@"' sh "$@"
