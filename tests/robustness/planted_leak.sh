#!/usr/bin/env bash
# planted_leak.sh PROGRAM CASE
# The sanitizer build's leak check stays strict under Wayland: PROGRAM (a test
# program with a real application object) runs CASE as a Wayland client with
# one block of ours leaked on purpose. The run must fail, and LeakSanitizer
# must report that block and nothing else: a leak of the graphics stack would
# show as a second allocation or an "<unknown module>".
set -uo pipefail
program=$1 case=$2
here=$(dirname "$0")
out=$(QUORVEL_TEST_PLANT_LEAK=1 bash "$here/../support/run_under_weston.sh" "$program" \
        --gtest_filter="$case" 2>&1)
status=$?
fail() { echo "$1"; echo "--- output:"; echo "$out"; exit 1; }
[ "$status" -ne 0 ] || fail "the run with a leak of ours passed"
grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out" || fail "no leak report"
grep -q 'in PlantLeakWhenAsked' <<<"$out" || fail "the report does not name the planted block"
grep -q 'SUMMARY: AddressSanitizer: 96 byte(s) leaked in 1 allocation(s)' <<<"$out" \
  || fail "more than the planted block was reported"
grep -q '<unknown module>' <<<"$out" && fail "a leak from an unloaded library was reported"
echo "the planted leak, and only it, failed the run"
