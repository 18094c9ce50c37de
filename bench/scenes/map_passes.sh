#!/usr/bin/env bash
# The time the map pre-passes add to a frame: the room of examples/mirror-maps.vscene (480 x 360,
# anti-aliasing 2 x 2, one rendering iteration) without automatic maps, with the flat-mirror
# floor only, with the teapot's 256-pixel reflect map only, with both, and the same room with
# raytraced reflections (examples/mirror-maps-raytraced.vscene). Each is rendered RUNS times
# (default 7); the median render time and the median time of the frame's preparation (which
# holds the map builds) are printed.
#
#   bench/scenes/map_passes.sh [BUILD_DIR]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-$HERE/../../build}" && pwd)"
RUNS="${RUNS:-7}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
EX="$HERE/../../examples"

python3 - "$EX" "$OUT" <<'PY'
import json, sys
ex, out = sys.argv[1], sys.argv[2]
base = json.load(open(f"{ex}/mirror-maps.vscene"))
base["renderer"]["renderingIterations"] = 1
def write(name, drop_floor, drop_teapot, auto=True):
    s = json.loads(json.dumps(base))
    s["renderer"]["autoReflectRefract"] = auto
    if drop_floor: del s["materials"]["floor"]["maps"]
    if drop_teapot: del s["materials"]["chrome"]["maps"]
    json.dump(s, open(f"{out}/{name}.vscene", "w"))
write("no_maps", False, False, auto=False)
write("mirror", False, True)
write("cube256", True, False)
write("both", False, False)
PY
cp "$EX/mirror-maps-raytraced.vscene" "$OUT/raytraced.vscene"

printf '%-10s %12s %12s\n' scene "render ms" "prepare ms"
for s in no_maps mirror cube256 both raytraced; do
  for i in $(seq "$RUNS"); do
    "$BUILD/bin/veltra" render "$OUT/$s.vscene" -q -o "$OUT/$s.png" --stats-json "$OUT/$s.$i.json" >/dev/null
  done
  python3 - "$OUT" "$s" "$RUNS" <<'PY'
import json, statistics, sys
out, s, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
st = [json.load(open(f"{out}/{s}.{i}.json")) for i in range(1, runs + 1)]
render = statistics.median(x["frames"][0]["renderSeconds"] * 1000 for x in st)
prep = statistics.median(x["frames"][0]["statistics"]["prepareMs"] for x in st)
print(f"{s:<10} {render:12.1f} {prep:12.1f}")
PY
done
