#!/usr/bin/env bash
# Installs what is missing, builds Quorvel with its tests, and runs every test:
# the whole suite under AddressSanitizer and UBSan (the "asan" preset, in
# build-asan), the fuzzers for a bounded time, and last the plain suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

# -U: a build folder made before a test area was added picks up the new list.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=ON >/dev/null
cmake --build build -j "$jobs"

# Any sanitizer report fails its test, and so the run. Each compile takes
# under 1 GB, so one a core fits the smallest machine this runs on.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# Both fuzzers at once for 60 s; any crash, leak, timeout or out-of-memory fails.
bash scripts/fuzz.sh 60

ctest --test-dir build --output-on-failure -j "$jobs"
