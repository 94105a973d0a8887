#!/bin/sh
# Runs a program with the stand-in usbtmc driver preloaded:
#   with_standin.sh STANDIN PROGRAM [ARGUMENTS...]
# A program built with AddressSanitizer needs its runtime first among the
# preloaded libraries, so it is named before the stand-in; the stand-in then
# comes between it and the C library. The test program and cpy-qvx both
# start this way, so this is the one place that knows it.
standin=$1
shift
asan=$(ldd "$1" | awk '/libasan\.so/ { print $3 }')
LD_PRELOAD="${asan:+$asan:}$standin" exec "$@"
