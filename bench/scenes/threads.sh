#!/usr/bin/env bash
# The frame's threads against embree_ref: each peer scene rendered by Veltra on 1 and on N
# threads (best of ROUNDS, --stats-json: linesMs, renderMs, and the band loop's busy time of the
# main thread and of the workers) and by the peers' embree_ref in the same run (its build_s +
# render_min_s), one table row per scene, build and thread count.
#
#   bench/scenes/threads.sh [ROUNDS] [THREADS] BUILD_DIR...     e.g.  threads.sh 3 15 build
#
# Peers in /tmp/peers or VELTRA_PEERS. SCENES picks the scenes (default "shadows mirrors bigmesh").
# The main thread's share is linesMainMs / (linesMainMs + linesWorkersMs). Veltra's speed-up is
# given for linesMs and for renderMs (lines / render), embree_ref's for its build_s + render_min_s.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROUNDS="${1:-3}"
N="${2:-15}"
shift 2 || true
[ $# -gt 0 ] || set -- "$HERE/../../build"
export VELTRA_PEERS="${VELTRA_PEERS:-/tmp/peers}"
SCENES="${SCENES:-shadows mirrors bigmesh}"
OUT="$(mktemp -d -t veltra-threads.XXXXXX)"
trap 'rm -rf "$OUT"' EXIT

best_veltra() {  # build scene threads -> "linesMs renderMs mainMs workersMs" of the best renderMs
  local build="$1" scene="$2" t="$3" best=""
  for _ in $(seq "$ROUNDS"); do
    "$build/bin/veltra" render "$HERE/../../examples/peers/$scene.vscene" -q -t "$t" \
      -o "$OUT/img.exr" --stats-json "$OUT/s.json" >/dev/null
    local row
    row="$(python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))["frames"][0]["statistics"]
print("%.0f %.0f %.0f %.0f" % (s["linesMs"], s["renderMs"], s.get("linesMainMs", -1), s.get("linesWorkersMs", -1)))
' "$OUT/s.json")"
    if [ -z "$best" ] || [ "$(echo "$row" | cut -d' ' -f2)" -lt "$(echo "$best" | cut -d' ' -f2)" ]; then
      best="$row"
    fi
  done
  echo "$best"
}

best_embree() {  # scene threads -> build_s + render_min_s (ms), best of ROUNDS
  local scene="$1" t="$2" best=""
  for _ in $(seq "$ROUNDS"); do
    local ms
    ms="$(cd "$VELTRA_PEERS" && embree_ref/build/embree_ref "scenes/$scene.json" --no-png --threads "$t" |
      sed -n 's/.*build_s=\([0-9.]*\) render_min_s=\([0-9.]*\).*/\1 \2/p' |
      awk '{printf "%.0f", 1000 * ($1 + $2)}')"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best="$ms"; fi
  done
  echo "$best"
}

echo "| scene | renderer | threads | linesMs | renderMs | main thread's share | speed-up 1 -> $N (lines / render) |"
echo "|---|---|---|---|---|---|---|"
for scene in $SCENES; do
  for build in "$@"; do
    one="$(best_veltra "$build" "$scene" 1)"
    many="$(best_veltra "$build" "$scene" "$N")"
    for pair in "1:$one" "$N:$many"; do
      t="${pair%%:*}"
      read -r lines render main workers <<<"${pair#*:}"
      share="$(awk -v m="$main" -v w="$workers" 'BEGIN { if (m < 0 || m + w <= 0) print "-"; else printf "%.1f %%", 100 * m / (m + w) }')"
      up=""
      [ "$t" = "$N" ] && up="$(awk -v la="$(echo "$one" | cut -d' ' -f1)" -v lb="$lines" \
        -v a="$(echo "$one" | cut -d' ' -f2)" -v b="$render" 'BEGIN { printf "%.2fx / %.2fx", la / lb, a / b }')"
      echo "| $scene | Veltra $build | $t | $lines | $render | $share | $up |"
    done
  done
  e1="$(best_embree "$scene" 1)"
  en="$(best_embree "$scene" "$N")"
  echo "| $scene | embree_ref | 1 | | $e1 | | |"
  echo "| $scene | embree_ref | $N | | $en | | $(awk -v a="$e1" -v b="$en" 'BEGIN { printf "%.2fx", a / b }') |"
done
