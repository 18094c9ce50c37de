#!/usr/bin/env bash
# Octree ray throughput against Embree on the peer scenes, in one run: for every scene and thread
# count, the Veltra trace benchmark and the Embree ray tool take turns (best of ROUNDS each), then
# optional instruction counts per ray under callgrind at a reduced image size.
#
#   bench/scenes/compare.sh [BUILD_DIR] [ROUNDS] [CALLGRIND_DIV]
#
# Needs the peer scenes (copy ../shared/peers to /tmp/peers, run tools/mkscenes.py there; or
# set VELTRA_PEER_SCENES), Debian's libembree-dev and nlohmann-json3-dev for the Embree tool, and
# valgrind for the instruction counts (CALLGRIND_DIV=0 skips them).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="${1:-$HERE/../../build}"
ROUNDS="${2:-3}"
DIV="${3:-4}"
SCENES="${VELTRA_PEER_SCENES:-/tmp/peers/scenes}"
export VELTRA_PEER_SCENES="$SCENES"
EMB_BUILD="${EMBREE_RAYS_BUILD:-/tmp/embree_rays}"
ALL="$(nproc)"

cmake -S "$HERE/embree_rays" -B "$EMB_BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$EMB_BUILD" >/dev/null
EMB="$EMB_BUILD/embree_rays"
BENCH="$BUILD/bin/veltra_bench"

# Rays per second of one Veltra run (the benchmark's rays_s counter, in M).
veltra_rate() {
  "$BENCH" --benchmark_filter="BM_Trace/$1/threads:$2/" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["rays_s"]/1e6)'
}
embree_rate() {
  "$EMB" "$SCENES/$1.json" --threads "$2" --repeat 3 | grep -oE 'mrays_s=[0-9.]+' | cut -d= -f2
}
best() { printf '%s\n' "$@" | sort -g | tail -1; }

echo "| scene | threads | Veltra Mrays/s | Embree Mrays/s | Embree / Veltra |"
echo "|---|---|---|---|---|"
for s in shadows mirrors bigmesh; do
  [ -f "$SCENES/$s.json" ] || continue
  for t in 1 "$ALL"; do
    v=(); e=()
    for _ in $(seq "$ROUNDS"); do
      v+=("$(veltra_rate "$s" "$t")")
      e+=("$(embree_rate "$s" "$t")")
    done
    bv="$(best "${v[@]}")"; be="$(best "${e[@]}")"
    printf '| %s | %s | %.2f | %.2f | %.2f |\n' "$s" "$t" "$bv" "$be" "$(python3 -c "print($be/$bv)")"
  done
done

[ "$DIV" = 0 ] && exit 0
echo
echo "| scene | image | rays | Veltra instructions per ray | Embree instructions per ray | ratio |"
echo "|---|---|---|---|---|---|"
TMP="$(mktemp -d)"; trap 'rm -rf "$TMP"' EXIT
ir() { grep -E '^(summary|totals):' "$1" | head -1 | awk '{print $2}'; }
for s in shadows mirrors bigmesh; do
  [ -f "$SCENES/$s.json" ] || continue
  VELTRA_TRACE_ITERS=1 VELTRA_TRACE_DIV="$DIV" valgrind --tool=callgrind --callgrind-out-file="$TMP/v" \
    --collect-atstart=no --toggle-collect='*traceRows*' "$BENCH" --benchmark_filter="BM_Trace/$s/threads:1/" \
    --benchmark_format=json >"$TMP/v.json" 2>/dev/null
  vr="$(python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(int(b["primary"]+b["hits"]))' "$TMP/v.json")"
  valgrind --tool=callgrind --callgrind-out-file="$TMP/e" --collect-atstart=no --toggle-collect='*traceRows*' \
    "$EMB" "$SCENES/$s.json" --threads 1 --repeat 1 --div "$DIV" >"$TMP/e.out" 2>/dev/null
  er="$(grep -oE 'primary=[0-9]+' "$TMP/e.out" | cut -d= -f2)"; eh="$(grep -oE 'shadow=[0-9]+' "$TMP/e.out" | cut -d= -f2)"
  vi="$(ir "$TMP/v")"; ei="$(ir "$TMP/e")"
  python3 -c "
vi,vr,ei,er=$vi,$vr,$ei,$((er + eh))
print('| $s | 1/$DIV per axis | %d | %.0f | %.0f | %.2f |' % (vr, vi/vr, ei/er, (vi/vr)/(ei/er)))"
done
