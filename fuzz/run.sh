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
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [-g EXECUTIONS] [-s SLICE] [-B BUILD]
#               [-l MAX_LEN] [-n] [TARGET...]
#
#   -t SECONDS  how long the whole run fuzzes (default 600)
#   -j JOBS     processes at a time (default: all cores)
#   -g EXECUTIONS  a target that has run this many is done; its cores go to
#               the others (default: no goal)
#   -s SLICE    seconds of one process (default 180; each starts by running
#               the whole corpus and pool again, seconds of a slow target):
#               each free core gets the target with the fewest executions so
#               far, counting what its running processes will add (without a
#               goal: the fewest core-seconds), so that slow targets get more
#               cores
#   -B BUILD    the fuzz build (default build-fuzz, made by
#               cmake --preset fuzz); its fuzzers are brought up to date first
#   -l MAX_LEN  longest input (default 1024, as the CTest runs: the longest
#               kernel threshold, 512 bytes, with room to spare; 4096 reached
#               no further edge in a measured run)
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
max_len=1024
merge=1
goal=0
slice=180
while getopts "t:j:g:s:B:l:nh" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    g) goal=$OPTARG ;;
    s) slice=$OPTARG ;;
    B) build=$(cd "$OPTARG" && pwd) ;;
    l) max_len=$OPTARG ;;
    n) merge=0 ;;
    *) sed -n '2,34s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
for n in "$seconds" "$jobs" "$max_len" "$slice"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: not a positive number: $n" >&2; exit 2; }
done
[[ $goal =~ ^[0-9]+$ ]] || { echo "run.sh: not a number: $goal" >&2; exit 2; }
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
# The executions of a log: the final count, or the last status line of a run
# that stopped at a finding without one.
executions() {
  local n
  n=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$1" | tail -1 | grep -o '[0-9]*$' || true)
  [ -n "$n" ] || n=$(grep -aoE '^#[0-9]+' "$1" | tail -1 | tr -d '#' || true)
  echo "${n:-0}"
}

declare -A done_execs=() busy=() rate=() used=() logs=() failures=()
declare -A pid_target=() pid_log=() pid_start=()
for t in "${targets[@]}"; do
  rm -rf "$build/fuzz/run/$t"
  mkdir -p "$build/fuzz/run/$t/artifacts" "$build/fuzz/pool/$t"
  done_execs[$t]=0 busy[$t]=0 rate[$t]=0 used[$t]=0 logs[$t]=0 failures[$t]=0
done

# The target for a free core: the one furthest behind, or none.
next_target() {
  local t best="" best_score="" score
  for t in "${targets[@]}"; do
    [ "${failures[$t]}" -lt 20 ] || continue  # it only fails: the cores go elsewhere
    if [ "$goal" -gt 0 ]; then
      # A process of a target not yet measured counts as reaching the goal.
      score=$((done_execs[$t] + busy[$t] * (rate[$t] > 0 ? rate[$t] * slice : goal)))
      [ "$score" -lt "$goal" ] || continue
    else
      score=$((used[$t] + busy[$t] * slice))
    fi
    if [ -z "$best" ] || [ "$score" -lt "$best_score" ]; then
      best=$t best_score=$score
    fi
  done
  echo "$best"
}

# One process of target $1 for $2 seconds, its log in $3.
fuzz_once() {
  local t=$1 corpus=$src/fuzz/corpus/$1
  local seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  exec "$build/fuzz/fuzz_$t" -max_total_time="$2" -max_len="$max_len" -timeout=30 \
    -seed="$RANDOM$RANDOM" -print_final_stats=1 -artifact_prefix="$build/fuzz/run/$t/artifacts/" \
    "$build/fuzz/pool/$t" "${seeds[@]}" >"$3" 2>&1
}

end=$((SECONDS + seconds))
running=0
echo "run.sh: ${#targets[@]} targets on $jobs cores for $seconds s, goal ${goal/#0/none}"
while :; do
  while [ "$running" -lt "$jobs" ] && [ $((end - SECONDS)) -gt 0 ]; do
    t=$(next_target)
    [ -n "$t" ] || break
    left=$((end - SECONDS))
    log=$build/fuzz/run/$t/log.${logs[$t]}
    logs[$t]=$((logs[$t] + 1))
    fuzz_once "$t" $((left < slice ? left : slice)) "$log" &
    pid_target[$!]=$t pid_log[$!]=$log pid_start[$!]=$SECONDS
    busy[$t]=$((busy[$t] + 1))
    running=$((running + 1))
  done
  [ "$running" -gt 0 ] || break
  status=0
  wait -n -p pid || status=$?
  t=${pid_target[$pid]}
  n=$(executions "${pid_log[$pid]}")
  took=$((SECONDS - pid_start[$pid]))
  [ "$took" -gt 0 ] || took=1
  done_execs[$t]=$((done_execs[$t] + n))
  used[$t]=$((used[$t] + took))
  rate[$t]=$((n / took))
  [ "$status" -eq 0 ] || failures[$t]=$((failures[$t] + 1))
  busy[$t]=$((busy[$t] - 1))
  running=$((running - 1))
  unset "pid_target[$pid]" "pid_log[$pid]" "pid_start[$pid]"
done

# What failed in a log that wrote a test unit: the check or sanitizer
# report, or libFuzzer's own (timeout, out-of-memory, leak).
signature() {
  grep -aoE 'check failed: .*|SUMMARY: [A-Za-z]+Sanitizer: .*|ERROR: libFuzzer: [a-z-]+' "$1" |
    grep -v 'deadly signal' | head -1 || true
}

findings=0
printf '%-28s %14s %8s %8s %7s %7s %s\n' target executions core-s 'exec/s' corpus merged findings
for t in "${targets[@]}"; do
  work=$build/fuzz/run/$t
  corpus=$src/fuzz/corpus/$t
  total=${done_execs[$t]}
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
    QOR_FUZZ_EVERY_KERNEL=1 "$build/fuzz/fuzz_$t" -runs=1 "$a" >"$work/known.log" 2>&1 || true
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
  printf "%-28s %14d %8d %8d %7d %7d %d\n" "$t" "$total" "${used[$t]}" \
    $((total / (used[$t] > 0 ? used[$t] : 1))) "$before" "$after" "${#found[@]}"
done
if [ "$findings" -gt 0 ]; then
  echo "run.sh: $findings finding(s); the inputs are under fuzz/regressions/, logs in" \
       "$build/fuzz/run/<target>/" >&2
  exit 1
fi
