#!/usr/bin/env bash
# Configures and builds cpy-qvx, its tests and the benchmark's tools in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_TESTS=ON -DQVX_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
