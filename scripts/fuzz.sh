#!/usr/bin/env bash
# Builds the fuzzers (clang-14, libFuzzer, ASan, UBSan) in build-fuzz: the two
# list file fuzzers, the kept body's, the bookmark reader's and the browsers'
# JSON readers'. Runs all five at once, for the
# given number of seconds each (default 60), on the two cores the machine
# has, so the run takes no longer than one of them. Exits non-zero when any
# reports a crash, a leak, a timeout or running out of memory; the input that
# showed it is kept under
# build-fuzz/artifacts/<target>/. Inputs found along the way grow a corpus
# under build-fuzz/corpus/<target>/; the seeds in fuzz/corpus/ are only read.
#   scripts/fuzz.sh          # the bounded run of the test command
#   scripts/fuzz.sh 3600     # an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

mkdir -p "$build"
if ! { CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DQUORVEL_TESTS=OFF -DQUORVEL_FUZZ=ON &&
       cmake --build "$build" -j 2 --target list_file_fuzzer list_records_fuzzer import_fuzzer browser_json_fuzzer splice_fuzzer; } >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "fuzz: the build failed"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

targets=(list_file list_records import browser_json splice)
# The seed folders of a target, only read; the bookmark reader's test fixtures
# seed its fuzzer where they are.
Seeds() {
  echo "fuzz/corpus/$1"
  if [ "$1" = import ]; then echo tests/import/fixtures; fi
}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  mapfile -t seeds < <(Seeds "$t")
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=16384 \
    "${dict[@]}" -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "${seeds[@]}" \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$build/$t.log"
  if wait "${pids[$i]}" && ! grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |runtime error:' "$log"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    echo "fuzz $t: $runs runs in $secs s, corpus $(ls "$build/corpus/$t" | wc -l) found" \
         "+ $(Seeds "$t" | xargs -I{} find {} -type f | wc -l) seeds, no findings"
  else
    status=1
    echo "fuzz $t: FAILED; the log's end ($log):"
    tail -n 60 "$log"
    ls -l "$build/artifacts/$t"
  fi
done
exit "$status"
