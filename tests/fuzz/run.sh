#!/bin/sh
# Runs the fuzz targets of a fuzz build (tests/fuzz/README.md).
#
#   tests/fuzz/run.sh fuzz  BUILD SECONDS [target...]   each target SECONDS long
#   tests/fuzz/run.sh smoke BUILD SECONDS [target...]   replay the seeds and the fixed
#                                                       reproducers, then each target SECONDS long
#
# Targets: vscene obj gltf saved_scene image assimp (default: all). New inputs go to
# BUILD/corpus/<target>, crashes to BUILD/crashes/<target>. FUZZ_FORK=1 runs each target in
# libFuzzer's fork mode, which carries on past crashes (each one is saved) until the time is up.
#
# Exit status: non-zero when a seed or a fixed reproducer faults, or a run finds a crash. While
# tests/fuzz/reproducers/OPEN lists an open fault of a target, a crash the smoke run of that
# target finds is reported but does not fail the run (it may be the open fault again).
set -u
mode=$1 build=$2 seconds=$3
shift 3
targets=${*:-vscene obj gltf saved_scene image assimp}
here=$(cd "$(dirname "$0")" && pwd)
open_list=$here/reproducers/OPEN
status=0

is_open() {  # is_open FILE: the reproducer (path below tests/fuzz/reproducers) is listed as open
  grep -v '^#' "$open_list" 2>/dev/null | awk '{print $1}' | grep -qx "$1"
}
has_open() {  # has_open TARGET
  grep -v '^#' "$open_list" 2>/dev/null | awk '{print $1}' | grep -q "^$1/"
}

for t in $targets; do
  bin=$build/bin/fuzz_$t
  [ -x "$bin" ] || { echo "run.sh: $bin is not built (make fuzz-build)"; exit 2; }
  corpus=$build/corpus/$t crashes=$build/crashes/$t
  mkdir -p "$corpus" "$crashes"
  dict=""
  [ -f "$here/$t.dict" ] && dict="-dict=$here/$t.dict"

  if [ "$mode" = smoke ]; then
    echo "== fuzz_$t: seeds"
    "$bin" -runs=0 "$here/corpus/$t" >"$crashes/seeds.log" 2>&1 || {
      tail -40 "$crashes/seeds.log"; echo "fuzz_$t: a seed faults"; status=1; }
    fixed=""
    for f in "$here/reproducers/$t"/*; do
      [ -f "$f" ] || continue
      is_open "$t/$(basename "$f")" || fixed="$fixed $f"
    done
    if [ -n "$fixed" ]; then
      echo "== fuzz_$t: fixed reproducers"
      # shellcheck disable=SC2086
      "$bin" $fixed >"$crashes/reproducers.log" 2>&1 || {
        tail -40 "$crashes/reproducers.log"; echo "fuzz_$t: a fixed reproducer faults again"; status=1; }
    fi
  fi

  echo "== fuzz_$t: $seconds s"
  fork=""
  # The smoke run of CI starts from a fixed seed, so that a fault it reports is found again by
  # the same command on the same code.
  [ "$mode" = smoke ] && fork="-seed=1"
  [ "${FUZZ_FORK:-0}" = 1 ] && fork="-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1"
  marker=$crashes/.started
  touch "$marker"
  # shellcheck disable=SC2086
  "$bin" $fork $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "$here/corpus/$t" >"$crashes/run.log" 2>&1
  rc=$?
  grep -E '^#[0-9]+.*(DONE|cov:)' "$crashes/run.log" | tail -1
  found=$(find "$crashes" -maxdepth 1 -type f -newer "$marker" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ $rc -ne 0 ] || [ "$found" -gt 0 ]; then
    grep -E 'ERROR|SUMMARY|runtime error|what\(\)' "$crashes/run.log" | head -5
    if [ "$mode" = smoke ] && has_open "$t"; then
      echo "fuzz_$t: found a fault while an open one is listed in tests/fuzz/reproducers/OPEN (see $crashes)"
    else
      echo "fuzz_$t: FAULT FOUND, inputs in $crashes (log: $crashes/run.log)"
      status=1
    fi
  fi
done
exit $status
