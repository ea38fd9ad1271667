#!/usr/bin/env bash
# Runs the fuzz targets for a given time on all cores, each from its committed
# corpus and the working pool of earlier runs; then merges what they found
# into the committed corpora, minimised (libFuzzer's -merge=1 with edge
# coverage only: the smallest set of inputs that reaches every edge the old
# corpus and the new inputs reach), and prints the executions per target.
# Every crash, timeout, leak or memory blow-up is copied to
# fuzz/regressions/<target>/ (one input per distinct failure), which the
# CTest test fuzz.<target>.regressions replays; the script then exits 1.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [-B BUILD] [-l MAX_LEN] [-n] [TARGET...]
#
#   -t SECONDS  fuzzing time of each target (default 600)
#   -j JOBS     processes at a time (default: all cores); a target gets
#               JOBS / targets processes, at least one, all at once
#   -B BUILD    the fuzz build (default build-fuzz, made by
#               cmake --preset fuzz); its fuzzers are brought up to date first
#   -l MAX_LEN  longest input (default 4096, as the CTest runs)
#   -n          no merge: leave the committed corpora as they are
#   TARGET      names without fuzz_ (default: every fuzzer of the build)
#
# Work files go to BUILD/fuzz/run/<target>/ (logs, the artifacts libFuzzer
# writes); BUILD/fuzz/pool/<target>/ keeps every input that added a feature
# (hit counts included), so that the next run goes on from there.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
jobs=$(nproc)
build=$src/build-fuzz
max_len=4096
merge=1
while getopts "t:j:B:l:nh" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    B) build=$(cd "$OPTARG" && pwd) ;;
    l) max_len=$OPTARG ;;
    n) merge=0 ;;
    *) sed -n '2,21s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
for n in "$seconds" "$jobs" "$max_len"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: not a positive number: $n" >&2; exit 2; }
done
[ -f "$build/CMakeCache.txt" ] ||
  { echo "run.sh: no build in $build (cmake --preset fuzz)" >&2; exit 2; }
cmake --build "$build" --target fuzzers >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && targets+=("${f##*/fuzz_}")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "run.sh: no fuzzers in $build/fuzz" >&2; exit 2; }
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "run.sh: no fuzzer fuzz_$t in $build/fuzz" >&2; exit 2; }
done
per_target=$((jobs / ${#targets[@]}))
[ "$per_target" -ge 1 ] || per_target=1

# One process of target $1, number $2: fuzzes until the time is up, started
# again after each finding (libFuzzer stops at the first), at most 200 times.
fuzz_one() {
  local t=$1 k=$2 work=$build/fuzz/run/$1 corpus=$src/fuzz/corpus/$1
  local end=$((SECONDS + seconds)) round=0 left
  local seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  while left=$((end - SECONDS)) && [ "$left" -gt 0 ] && [ "$round" -lt 200 ]; do
    "$build/fuzz/fuzz_$t" -max_total_time="$left" -max_len="$max_len" -timeout=30 \
      -seed=$((k * 1000 + round + 1)) -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$build/fuzz/pool/$t" "${seeds[@]}" >"$work/log.$k.$round" 2>&1 || true
    round=$((round + 1))
  done
}

start=$SECONDS
pids=()
for t in "${targets[@]}"; do
  rm -rf "$build/fuzz/run/$t"
  mkdir -p "$build/fuzz/run/$t/artifacts" "$build/fuzz/pool/$t"
  for k in $(seq 1 "$per_target"); do
    fuzz_one "$t" "$k" &
    pids+=($!)
  done
done
echo "run.sh: ${#targets[@]} targets, $per_target process(es) each, ${seconds} s"
for p in "${pids[@]}"; do
  wait "$p"
done
elapsed=$((SECONDS - start))

# The executions of a log: the final count, or the last status line of a run
# that stopped at a finding without one.
executions() {
  local n
  n=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$1" | tail -1 | grep -o '[0-9]*$' || true)
  [ -n "$n" ] || n=$(grep -aoE '^#[0-9]+' "$1" | tail -1 | tr -d '#' || true)
  echo "${n:-0}"
}

# What failed in a log that wrote a test unit: the check or sanitizer
# report, or libFuzzer's own (timeout, out-of-memory, leak).
signature() {
  grep -aoE 'check failed: .*|SUMMARY: [A-Za-z]+Sanitizer: .*|ERROR: libFuzzer: [a-z-]+' "$1" |
    grep -v 'deadly signal' | head -1
}

findings=0
printf '%-28s %14s %10s %9s %9s %s\n' target executions 'exec/s' 'corpus' 'merged' findings
for t in "${targets[@]}"; do
  work=$build/fuzz/run/$t
  corpus=$src/fuzz/corpus/$t
  total=0
  for log in "$work"/log.*; do
    total=$((total + $(executions "$log")))
  done
  before=0
  [ -d "$corpus" ] && before=$(find "$corpus" -type f | wc -l)
  after=$before
  if [ "$merge" = 1 ]; then
    rm -rf "$work/merged" "$work/pool"
    mkdir -p "$work/merged" "$work/pool" "$corpus"
    if "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 -max_len="$max_len" -timeout=30 \
        -artifact_prefix="$work/artifacts/merge-" "$work/merged" "$corpus" "$build/fuzz/pool/$t" \
        >"$work/merge.log" 2>&1 && [ -n "$(ls -A "$work/merged")" ]; then
      find "$corpus" -type f -delete
      cp "$work/merged"/* "$corpus"/
      after=$(find "$corpus" -type f | wc -l)
    else
      echo "run.sh: merging $t failed (see $work/merge.log); corpus kept" >&2
    fi
    # The pool, minimised with hit counts, for the next run.
    if "$build/fuzz/fuzz_$t" -merge=1 -max_len="$max_len" -timeout=30 \
        -artifact_prefix="$work/artifacts/merge-" "$work/pool" "$build/fuzz/pool/$t" \
        >"$work/merge-pool.log" 2>&1; then
      rm -rf "$build/fuzz/pool/$t"
      mv "$work/pool" "$build/fuzz/pool/$t"
    fi
  fi
  found=()
  # The failures already kept need no second input.
  seen=$'\n'
  for a in "$src/fuzz/regressions/$t"/*; do
    [ -f "$a" ] || continue
    "$build/fuzz/fuzz_$t" -runs=1 "$a" >"$work/known.log" 2>&1 || true
    seen+="$(signature "$work/known.log")"$'\n'
  done
  for log in "$work"/log.* "$work"/merge*.log; do
    [ -f "$log" ] || continue
    for a in $(grep -ao 'Test unit written to [^ ]*' "$log" | sed 's/^Test unit written to //'); do
      [ -f "$a" ] || continue
      sig=$(signature "$log")
      case $seen in *$'\n'"$sig"$'\n'*) continue ;; esac
      seen+="$sig"$'\n'
      mkdir -p "$src/fuzz/regressions/$t"
      cp "$a" "$src/fuzz/regressions/$t/"
      found+=("fuzz/regressions/$t/${a##*/}")
      echo "run.sh: $t: ${sig:-a failure} (fuzz/regressions/$t/${a##*/})" >&2
    done
  done
  findings=$((findings + ${#found[@]}))
  printf "%-28s %14d %10d %9d %9d %d\n" "$t" "$total" $((total / (elapsed > 0 ? elapsed : 1))) \
    "$before" "$after" "${#found[@]}"
done
if [ "$findings" -gt 0 ]; then
  echo "run.sh: $findings finding(s); the inputs are under fuzz/regressions/, logs in" \
       "$build/fuzz/run/<target>/" >&2
  exit 1
fi
