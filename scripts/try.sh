#!/usr/bin/env bash
# Installs what building and running cpy-qvx needs, builds the program and
# qvx-sim-server (no tests, benchmark or fuzz targets), and runs cpy-qvx
# against the simulated instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQVX_TESTS=OFF -DQVX_BENCH=OFF -DQVX_FUZZ=OFF >/dev/null
cmake --build build -j "$(nproc)" --target cpy-qvx qvx-sim-server
QVX_INTERFACE="${QVX_INTERFACE:-sim}" exec build/cpy-qvx
