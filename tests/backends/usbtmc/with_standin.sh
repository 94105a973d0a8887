#!/bin/sh
# Runs a test program with the stand-in usbtmc driver preloaded:
#   with_standin.sh STANDIN PROGRAM [ARGUMENTS...]
# A program built with AddressSanitizer needs its runtime first among the
# preloaded libraries, so it is named before the stand-in.
standin=$1
shift
asan=$(ldd "$1" | awk '/libasan\.so/ { print $3 }')
LD_PRELOAD="${asan:+$asan:}$standin" exec "$@"
