#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs them and prints the
# ratio table as Markdown; the whole output also goes to build-bench/bench.log.
# The generated lists, and a bookmarks file of 1,000,000 new sites (137 MB)
# for the memory after a declined import, are written into
# build-bench/bench-data once. Extra arguments go to the benchmark program,
# e.g. --probe_runs=11 or --benchmark_filter=Load.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build-bench -j 2 --target quorvel_bench quorvel_startup_probe quorvel_splice_bench
export QT_QPA_PLATFORM=offscreen
echo "Command: scripts/bench.sh $*"
build-bench/bin/quorvel_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true --probe_runs=15 \
  --benchmark_min_time=0.5 "$@" 2>&1 | tee build-bench/bench.log
# Each command's splice of the kept stream at 1,000 to 1,000,000 sites,
# against one whole deflate of the same records (bench/SpliceBench.cpp).
build-bench/bin/quorvel_splice_bench 2>&1 | tee build-bench/splice.log
# The Markdown part alone, for the README.
{
  echo "Command: \`scripts/bench.sh${*:+ $*}\`"
  sed -n '/^## Results/,$p' build-bench/bench.log
  echo
  cat build-bench/splice.log
} > build-bench/bench-results.md
echo "Table written to build-bench/bench-results.md"
