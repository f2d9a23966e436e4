#!/bin/sh
# bench/run.sh takes its defaults and every group of rows that docs/developing.md and its own
# header name, and refuses a group it does not know: its argument check alone (--check),
# nothing built or started.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
run=$root/bench/run.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

doc=$root/docs/developing.md
listed=$(sed -n 's/.*groups of rows among `\([a-z ]*\)`.*/\1/p' "$doc")
header=$(sed -n 's/^# .*(default all: \([a-z ]*\)).*/\1/p' "$run")
[ -n "$listed" ] || fail "docs/developing.md lists no groups of rows for BENCH_CASES"
[ -n "$header" ] || fail "bench/run.sh names no default groups in its header"
examples=$(grep -oE 'BENCH_CASES=("[a-z ]+"|[a-z]+)' "$doc" | sed -e 's/^BENCH_CASES=//' -e 's/"//g' | sort -u)

out=$(env -u BENCH_CASES -u BENCH_SECONDS "$run" --check) || fail "defaults refused"
[ "$out" = "bench: would run: $listed" ] || fail "defaults run '${out#bench: would run: }', docs/developing.md lists '$listed'"
[ "$out" = "bench: would run: $header" ] || fail "defaults run '${out#bench: would run: }', header names '$header'"

for groups in $listed $examples "$listed"; do
  out=$(BENCH_CASES=$groups BENCH_SECONDS=4 "$run" --check) || fail "BENCH_CASES=$groups refused"
  [ "$out" = "bench: would run: $groups" ] || fail "BENCH_CASES=$groups runs '$out'"
done

if err=$(BENCH_CASES="logins nosuch" "$run" --check 2>&1); then
  fail "an unknown group passed the check"
fi
[ "$err" = "unknown case group: nosuch" ] || fail "unknown group: '$err'"
echo "bench/run.sh --check: defaults and groups $listed; examples:" $examples
