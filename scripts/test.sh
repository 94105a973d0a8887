#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The folders of src/ include one another only as their CMake links allow.
python3 scripts/include-graph.py >/dev/null
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)")
# A tier that this machine cannot run is skipped, and says why.
grep -h "tier skipped:" build/Testing/Temporary/LastTest.log || true
# The Debian package, built from a clean copy of the tree (about 20 s).
bash scripts/check-package.sh

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (their settings: src/sanitizer_options.cc), unoptimised, which builds in
# half the time and hides nothing from them; then each fuzz target for a
# few seconds.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
(cd build-asan && ctest --output-on-failure -j "$(nproc)")
bash fuzz/run.sh short
