#!/bin/bash
# The farm on a real scheduler: starts a one-node Slurm cluster on this machine
# (slurm_cluster.sh), submits a 3-frame x 4-band job of an anti-aliased, soft-shadowed scene with
# veltra farm slurm --submit, kills the veltra of one render task on purpose half-way through its
# chunk, and checks that
#   - the job ends with every frame merged and equal, byte for byte, to a local whole-frame render
#     (but for the time the files were made and the render time they name: same_frame.py);
#   - the killed task ran again, skipped the band it had finished and rendered the rest, so every
#     band file was written exactly once and every frame merged exactly once;
#   - the task logs carry Veltra's OpenJD lines.
# Exits 77 (skipped) where Slurm cannot run (not root, no Slurm or munge installed).
#
# Usage: slurm_job_test.sh VELTRA_EXECUTABLE PLUGIN_DIR SCENE
set -u
VELTRA=$(realpath "$1")
PLUGINS=$(realpath "$2")
SCENE=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/slurm_cluster.sh"

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${CLUSTER_DIR:-}" ]; then
    squeue 2>/dev/null >&2
    for f in "$CLUSTER_DIR"/work/job/logs/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -15 "$f" >&2; }; done
    tail -20 "$CLUSTER_DIR/log/slurmctld.log" >&2 2>/dev/null
  fi
  exit 1
}

cluster_start || exit $?
work=$CLUSTER_DIR/work
mkdir -p "$work/local"
# Big enough frames that a band task is still rendering its second frame when it is killed.
SIZE=1280x960
render_args=(--size "$SIZE" -q)

# The reference: the same frames rendered whole on this machine, all processors.
t0=$(date +%s.%N)
"$VELTRA" render "$SCENE" --plugins "$PLUGINS" -o "$work/local/f.####.png" --frames 0-2 "${render_args[@]}" >/dev/null ||
  fail "the local render failed"
t1=$(date +%s.%N)

# The job: chunks of 2 frames (tasks 0: frames 0, 1; task 1: frame 2) x 4 bands, one processor per task.
"$VELTRA" farm slurm "$SCENE" --plugins "$PLUGINS" -o "$work/out/f.####.png" --frames 0-2 --chunk 2 --bands 4 \
  --cpus 1 --time 10 --partition farm --name sweep --job-dir "$work/job" --submit -- "${render_args[@]}" \
  >"$work/farm.out" 2>&1 || { cat "$work/farm.out" >&2; fail "veltra farm slurm --submit failed"; }
cat "$work/farm.out"
t2=$(date +%s.%N)
grep -q '^merge [0-9]' "$work/job/jobs.txt" || fail "no merge job in jobs.txt"
jobs=$(awk '{print $2}' "$work/job/jobs.txt" | paste -sd, -)

# Kill the veltra of band 2, task 0 as soon as it has written its first frame's band: it is then
# rendering frame 1. The process is the one whose command line names this job's band 2 and
# whose task index is 0.
target_band=$work/out/f.0000.band2of4.vband
killed=$(python3 - "$target_band" "$SCENE" "$work/out/" <<'PY'
import os, signal, sys, time
band, scene, out = sys.argv[1:]
deadline = time.time() + 60
while not os.path.exists(band) and time.time() < deadline:
    time.sleep(0.005)
for pid in (p for p in os.listdir("/proc") if p.isdigit()):
    try:
        argv = open(f"/proc/{pid}/cmdline", "rb").read().decode().split("\0")
        env = open(f"/proc/{pid}/environ", "rb").read().decode().split("\0")
    except OSError:
        continue
    if len(argv) > 2 and argv[1] == "render" and argv[2] == scene and "2/4" in argv and \
            any(a.startswith(out) for a in argv) and "SLURM_ARRAY_TASK_ID=0" in env:
        os.kill(int(pid), signal.SIGKILL)
        print(pid)
PY
)
[ -n "$killed" ] || fail "could not catch band 2 of task 0 while it rendered (it finished too early or never started)"
echo "killed veltra $killed (band 2/4, task 0) after $target_band was written"

# Progress: what squeue says while the job runs, until the job has left the queue.
for i in $(seq 900); do
  left=$(squeue -h -j "$jobs" -o '%i %T %r' 2>/dev/null)
  [ -z "$left" ] && break
  [ $((i % 20)) = 1 ] && { echo "squeue:"; echo "$left" | sed 's/^/  /'; }
  sleep 0.1
done
t3=$(date +%s.%N)
[ -z "$left" ] || fail "the job did not finish in 90 s"

# The frames, byte for byte.
for f in 0000 0001 0002; do
  [ -f "$work/out/f.$f.png" ] || fail "frame $f was not merged"
  python3 "$here/same_frame.py" "$work/out/f.$f.png" "$work/local/f.$f.png" "$(dirname "$VELTRA")/veltra_imgtool" ||
    fail "merged frame $f differs from the whole-frame render"
done
# The bands are gone once merged; nothing half-written is left.
left=$(find "$work/out" -name '*.vband' -o -name '.*' -type f | head -5)
[ -z "$left" ] || fail "files left in the output directory: $left"

logs=$work/job/logs
# The killed task ran again: two attempts in its (appended) log, the first frame skipped the
# second time, the second frame saved once.
grep -c 'attempt 2' "$logs/render-band2-0.log" | grep -qx 1 || fail "band 2 task 0 did not run again"
grep -q "^Skipped: $work/out/f.0000.band2of4.vband (exists)" "$logs/render-band2-0.log" ||
  fail "the rerun did not skip the band it had finished"
# Every band of every frame saved exactly once, every frame merged exactly once.
for f in 0000 0001 0002; do
  for k in 1 2 3 4; do
    n=$(cat "$logs"/render-*.log | grep -c "^Saved: $work/out/f.$f.band${k}of4.vband\$")
    [ "$n" = 1 ] || fail "band $k of frame $f was saved $n times"
  done
  n=$(cat "$logs"/merge-*.log | grep -c "^Saved: $work/out/f.$f.png\$")
  [ "$n" = 1 ] || fail "frame $f was merged $n times"
done
# Veltra's OpenJD lines in the task logs.
grep -q '^openjd_status: rendering frame' "$logs/render-band1-0.log" || fail "no openjd_status lines in the task log"
grep -q '^openjd_progress: 100' "$logs/render-band1-0.log" || fail "no openjd_progress lines in the task log"
# The scheduler's record: every task completed (the killed one on its second attempt, in place).
grep -c 'JobState=COMPLETED' "$CLUSTER_DIR/log/jobcomp.log" | grep -qx 10 ||
  fail "the completion log does not list 10 completed tasks: $(grep -o 'JobState=[A-Z]*' "$CLUSTER_DIR/log/jobcomp.log" | sort | uniq -c)"

awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v c="$CLUSTER_CPUS" 'BEGIN {
  printf "wall time: local whole-frame render %.2f s; Slurm job %.2f s (8 render + 2 merge tasks, one processor each, on %d)\n",
         t1 - t0, t3 - t2, c }'
echo "PASS"
