#!/usr/bin/env bash
# Installs what is missing, builds, and runs cpy-qvx against the simulated
# instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
QVX_INTERFACE="${QVX_INTERFACE:-sim}" exec build/cpy-qvx
