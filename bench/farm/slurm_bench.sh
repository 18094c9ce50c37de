#!/bin/bash
# The farm's cost on one machine: the 3-frame x 4-band job of tests/farm on a one-node Slurm
# cluster (tests/farm/slurm_cluster.sh) against the same frames rendered by one veltra render, on
# the same processors (taskset), and what splitting the job into tasks costs per task.
#
#   bench/farm/slurm_bench.sh [BUILD_DIR] [CPUS] [SIZE]     (as root; defaults build, 0-11, 1920x1440)
#
# Prints the wall times: the local render on the CPUS processors; the job, 12 render tasks of one
# processor each (chunk 1) and 3 merge tasks, from submission until the last frame is merged;
# and, all on one processor, the 15 tasks one after another against one veltra render of the
# frames, whose difference divided by 15 is veltra's own cost per task (starting, loading the
# scene, preparing each band's frame, merging).
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$src/build}")
export CLUSTER_CPUSET=${2:-0-11}
size=${3:-1920x1440}
V=$build/bin/veltra
P=$build/plugins
SCENE=$src/tests/farm/shadow_sweep.vscene
. "$src/tests/farm/slurm_cluster.sh"
cluster_start || exit $?
w=$CLUSTER_DIR/bench
mkdir -p "$w"
now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ncpu=$CLUSTER_CPUS

t0=$(now)
taskset -c "$CLUSTER_CPUSET" "$V" render "$SCENE" --plugins "$P" -q -o "$w/local/f.####.png" --frames 0-2 --size "$size" >/dev/null
t1=$(now)
"$V" farm slurm "$SCENE" --plugins "$P" -o "$w/out/f.####.png" --frames 0-2 --chunk 1 --bands 4 --cpus 1 \
  --job-dir "$w/job" --submit -- --size "$size" -q >/dev/null
jobs=$(awk '{print $2}' "$w/job/jobs.txt" | paste -sd, -)
while [ -n "$(squeue -h -j "$jobs" 2>/dev/null)" ]; do sleep 0.05; done
t2=$(now)
for f in 0000 0001 0002; do
  python3 "$src/tests/farm/same_frame.py" "$w/out/f.$f.png" "$w/local/f.$f.png" "$build/bin/veltra_imgtool" ||
    echo "WARNING: frame $f differs"
done

# One processor: one render of the frames, then the job's 15 tasks one after another.
one=(taskset -c "${CLUSTER_CPUSET%%[-,]*}")
t3=$(now)
"${one[@]}" "$V" render "$SCENE" --plugins "$P" -q -t 1 -o "$w/serial1/f.####.png" --frames 0-2 --size "$size" >/dev/null
t4=$(now)
for f in 0 1 2; do
  for k in 1 2 3 4; do
    F=$f "${one[@]}" "$V" render "$SCENE" --plugins "$P" -q -t 1 -o "$w/serial2/f.####.png" --frames 0-2 \
      --frames-from-env F --chunk 1 --band $k/4 --size "$size" >/dev/null
  done
done 2>/dev/null
for f in 0000 0001 0002; do
  "${one[@]}" "$V" merge "$w/serial2/f.$f.png" "$w/serial2/f.$f".band{1,2,3,4}of4.vband >/dev/null
done
t5=$(now)
echo "frames: 3 x $size, anti-aliased (4 samples), soft shadows; processors $CLUSTER_CPUSET ($ncpu)"
echo "one veltra render on the $ncpu processors:      $(span "$t0" "$t1") s"
echo "Slurm job, 12 + 3 tasks of one processor:  $(span "$t1" "$t2") s (submission to the last merge)"
echo "one processor: one veltra render:          $(span "$t3" "$t4") s"
echo "one processor: the 15 tasks in a row:      $(span "$t4" "$t5") s"
awk -v a="$(span "$t3" "$t4")" -v b="$(span "$t4" "$t5")" \
  'BEGIN { printf "veltra cost per task:                       %.3f s\n", (b - a) / 15 }'
