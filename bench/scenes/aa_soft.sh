#!/usr/bin/env bash
# Anti-aliasing and soft shadows against POV-Ray on the peers' shadows scene, in one run.
#
#   bench/scenes/aa_soft.sh BUILD_DIR [ROUNDS] [DIV] [PARTS]
#     BUILD_DIR  a Release build of the project (its bin/veltra and plug-ins)
#     ROUNDS     runs per case, the best is kept (default 3)
#     DIV        the callgrind runs divide width and height by DIV (default 4)
#     PARTS      "times", "callgrind" or "all" (default)
#
# Needs the peers in $VELTRA_PEERS (default /tmp/peers, scenes made by tools/mkscenes.py), the
# Debian povray and valgrind packages. Cases (1280 x 720, all threads and one thread):
#   aa        anti-aliasing, 4 x 4 samples: Veltra's coverage buffer and its traced rays
#             (render method "None"), both adaptive with the default threshold 50/255; POV-Ray's
#             adaptive method 2 (+A0.2 +AM2 +R2) and 16 rays per pixel (4 x the resolution, the
#             peers' supersampling parity).
#   soft      soft shadows of both lights, a 1 x 1 square light each: Veltra's adaptive 4 x 4
#             light grid (no anti-aliasing) and with 4 x 4 anti-aliasing (one jittered shadow
#             ray per covered sample); POV-Ray's 4 x 4 adaptive jittered area lights, without and
#             with its adaptive anti-aliasing.
# Times: Veltra's frame render (renderSeconds of --stats-json: instances, octree, lines), POV-Ray's
# trace time (parse and bounding excluded). Rays: Veltra's camera samples and shadow rays (its
# statistics), POV-Ray's rays and shadow ray tests. The last column is Veltra's time over
# POV-Ray's for the same case and thread count. Then instruction counts (callgrind, one thread,
# the image divided by DIV per axis) of both whole processes.
#
# With VELTRA_BEFORE set to another Release build (say, of the commit before a change), its
# Veltra cases run in the same turns and appear as rows marked "(before)": a before/after
# comparison from one run, on the same load.
set -euo pipefail
BUILD="$(cd "${1:?build directory}" && pwd)"; ROUNDS="${2:-3}"; DIV="${3:-4}"; PARTS="${4:-all}"
HERE="$(cd "$(dirname "$0")" && pwd)"
PEERS="${VELTRA_PEERS:-/tmp/peers}"; export VELTRA_PEERS="$PEERS"
V="$BUILD/bin/veltra"
BEFORE="${VELTRA_BEFORE:+$(cd "$VELTRA_BEFORE" && pwd)}"
SCENES="$PEERS/scenes"
TMP="$(mktemp -d)"; trap 'rm -rf "$TMP"' EXIT
THREADS_ALL="$(nproc)"

# POV-Ray's soft variant: each light becomes a 4 x 4 adaptive, jittered area light facing the point.
sed -E 's/^(light_source \{ <[^>]*> color rgb <[^>]*>) \}/\1 area_light <1,0,0>, <0,0,1>, 4, 4 adaptive 1 jitter circular orient }/' \
  "$SCENES/shadows.pov" > "$TMP/shadows_soft.pov"
cp "$SCENES/shadows.pov" "$TMP/shadows.pov"

veltra() {  # scene threads width height args... -> "seconds rays" ($VB: the veltra binary)
  local scene="$1" threads="$2" w="$3" h="$4"; shift 4
  "${VB:-$V}" render "$scene" -q -o "$TMP/v.png" --threads "$threads" --size "${w}x${h}" "$@" --stats-json "$TMP/s.json" >/dev/null
  python3 - "$TMP/s.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
f = s["frames"][0]
st = f["statistics"]
print(f["renderSeconds"], int(st["cameraSamples"] + st["shadowRays"]))
EOF
}
pov() {  # pov threads width height args... -> "seconds rays"
  local file="$1" threads="$2" w="$3" h="$4"; shift 4
  (cd "$TMP" && povray "+I$file" "+O$TMP/p.png" "+W$w" "+H$h" -D +FN16 File_Gamma=sRGB "+WT$threads" "$@" >"$TMP/pov.txt" 2>&1)
  awk '/Trace Time:/{gsub(/[()]/,"",$0); for(i=1;i<=NF;i++) if($(i+1)=="seconds") t=$i}
       /^Rays:/{r=$2} /Shadow Ray Tests:/{s=$4} END{print t, r+s}' "$TMP/pov.txt"
}
best() {  # function args... -> best "seconds rays" of ROUNDS
  local b="" out
  for ((k = 0; k < ROUNDS; ++k)); do
    out="$("$@")"
    if [[ -z "$b" ]] || awk -v a="${out%% *}" -v c="${b%% *}" 'BEGIN{exit !(a < c)}'; then b="$out"; fi
  done
  echo "$b"
}

AA=(--set antiAliasing=1 --set samplesPerPixel=4)
if [[ "$PARTS" != callgrind ]]; then
echo "| case | renderer | threads | seconds | Mrays/s | Veltra / POV-Ray |"
echo "|---|---|---|---|---|---|"
row() {  # case renderer threads "seconds rays" [pov seconds]
  awk -v c="$1" -v n="$2" -v t="$3" -v s="${4%% *}" -v r="${4##* }" -v p="${5:-}" 'BEGIN{
    ratio = p == "" ? "" : sprintf("%.2f", s / p);
    printf "| %s | %s | %s | %.3f | %.1f | %s |\n", c, n, t, s, r / s / 1e6, ratio }'
}
for T in "$THREADS_ALL" 1; do
  p1="$(best pov shadows.pov "$T" 1280 720 +A0.2 +AM2 +R2)"
  p2="$(best pov shadows.pov "$T" 5120 2880)"
  v1="$(best veltra "$HERE/../../examples/peers/shadows.vscene" "$T" 1280 720 "${AA[@]}")"
  v2="$(best veltra "$HERE/../../examples/peers/shadows.vscene" "$T" 1280 720 "${AA[@]}" --set renderMethod=5)"
  row "aa" "POV-Ray +AM2 +R2" "$T" "$p1"
  row "aa" "POV-Ray 16 rays/pixel" "$T" "$p2"
  row "aa" "Veltra coverage buffer" "$T" "$v1" "${p1%% *}"
  row "aa" "Veltra traced" "$T" "$v2" "${p1%% *}"
  if [[ -n "$BEFORE" ]]; then
    b1="$(VB="$BEFORE/bin/veltra" best veltra "$HERE/../../examples/peers/shadows.vscene" "$T" 1280 720 "${AA[@]}")"
    b2="$(VB="$BEFORE/bin/veltra" best veltra "$HERE/../../examples/peers/shadows.vscene" "$T" 1280 720 "${AA[@]}" --set renderMethod=5)"
    row "aa" "Veltra coverage buffer (before)" "$T" "$b1" "${p1%% *}"
    row "aa" "Veltra traced (before)" "$T" "$b2" "${p1%% *}"
  fi
  p3="$(best pov shadows_soft.pov "$T" 1280 720)"
  p4="$(best pov shadows_soft.pov "$T" 1280 720 +A0.2 +AM2 +R2)"
  v3="$(best veltra "$HERE/aa_soft/shadows_soft.vscene" "$T" 1280 720)"
  v4="$(best veltra "$HERE/aa_soft/shadows_soft.vscene" "$T" 1280 720 "${AA[@]}")"
  row "soft" "POV-Ray area 4x4 adaptive" "$T" "$p3"
  row "soft" "POV-Ray area 4x4 adaptive, +AM2 +R2" "$T" "$p4"
  row "soft" "Veltra adaptive 4x4 grid" "$T" "$v3" "${p3%% *}"
  row "soft" "Veltra 4x4 anti-aliased" "$T" "$v4" "${p4%% *}"
  if [[ -n "$BEFORE" ]]; then
    b3="$(VB="$BEFORE/bin/veltra" best veltra "$HERE/aa_soft/shadows_soft.vscene" "$T" 1280 720)"
    b4="$(VB="$BEFORE/bin/veltra" best veltra "$HERE/aa_soft/shadows_soft.vscene" "$T" 1280 720 "${AA[@]}")"
    row "soft" "Veltra adaptive 4x4 grid (before)" "$T" "$b3" "${p3%% *}"
    row "soft" "Veltra 4x4 anti-aliased (before)" "$T" "$b4" "${p4%% *}"
  fi
done
fi
[[ "$PARTS" == times ]] && exit 0

# Instruction counts: both whole processes, one thread, a reduced image.
w=$((1280 / DIV)); h=$((720 / DIV))
ir() { grep -E '^(summary|totals):' "$1" | head -1 | awk '{print $2}'; }
echo
echo "| case | renderer | image | instructions (Ir) | rays | Ir per ray |"
echo "|---|---|---|---|---|---|"
cg_veltra() {  # name scene args... ($VB: the veltra binary)
  local name="$1" scene="$2"; shift 2
  valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.v" "${VB:-$V}" render "$scene" -q -o "$TMP/v.png" \
    --threads 1 --size "${w}x${h}" "$@" --stats-json "$TMP/s.json" >/dev/null 2>"$TMP/cg.err"
  local rays; rays="$(python3 -c "import json;s=json.load(open('$TMP/s.json'))['frames'][0]['statistics'];print(int(s['cameraSamples']+s['shadowRays']))")"
  awk -v n="$name" -v i="$(ir "$TMP/cg.v")" -v r="$rays" -v s="${w}x${h}" 'BEGIN{printf "| %s | Veltra | %s | %.0f | %d | %.0f |\n", n, s, i, r, i / r}'
}
cg_pov() {  # name file args...
  local name="$1" file="$2"; shift 2
  (cd "$TMP" && valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.p" povray "+I$file" "+O$TMP/p.png" \
    "+W$w" "+H$h" -D +FN16 File_Gamma=sRGB +WT1 "$@" >"$TMP/pov.txt" 2>&1)
  local rays; rays="$(awk '/^Rays:/{r=$2} /Shadow Ray Tests:/{s=$4} END{print r+s}' "$TMP/pov.txt")"
  awk -v n="$name" -v i="$(ir "$TMP/cg.p")" -v r="$rays" -v s="${w}x${h}" 'BEGIN{printf "| %s | POV-Ray | %s | %.0f | %d | %.0f |\n", n, s, i, r, i / r}'
}
cg_pov "aa (+AM2 +R2)" shadows.pov +A0.2 +AM2 +R2
cg_veltra "aa (coverage)" "$HERE/../../examples/peers/shadows.vscene" "${AA[@]}"
cg_veltra "aa (traced)" "$HERE/../../examples/peers/shadows.vscene" "${AA[@]}" --set renderMethod=5
cg_pov "soft" shadows_soft.pov
cg_veltra "soft" "$HERE/aa_soft/shadows_soft.vscene"
if [[ -n "$BEFORE" ]]; then
  export VB="$BEFORE/bin/veltra"
  cg_veltra "aa (coverage, before)" "$HERE/../../examples/peers/shadows.vscene" "${AA[@]}"
  cg_veltra "aa (traced, before)" "$HERE/../../examples/peers/shadows.vscene" "${AA[@]}" --set renderMethod=5
  cg_veltra "soft (before)" "$HERE/aa_soft/shadows_soft.vscene"
fi
