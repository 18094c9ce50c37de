#!/usr/bin/env bash
# Veltra against the peers on their three scenes, every comparison of the frame in one table.
#
#   bench/scenes/frame_table.sh BUILD_DIR [ROUNDS] [DIV]
#     BUILD_DIR  a Release build of the project (its bin/veltra and plug-ins)
#     ROUNDS     runs per timing, the best is kept (default 3)
#     DIV        the callgrind renders divide width and height by DIV (default 4)
#
# Needs the peers in $VELTRA_PEERS (default /tmp/peers: scenes made by tools/mkscenes.py,
# embree_ref built), valgrind for the instruction counts and povray for the anti-aliasing row.
# What is missing is named, and its rows are left out (FRAME_TABLE_SCENES="shadows ..." picks
# scenes). Rows, per scene, Veltra / embree_ref:
#   whole process    wall time of the whole command at all threads, each with its scene's own
#                    sampling (Veltra's examples/peers/SCENE.vscene, embree_ref's SCENE.json)
#   lines            the render phase alone at 1 thread, both at one sample per pixel: Veltra's
#                    linesMs (--set antiAliasing=0), embree_ref's render time (--spp 1)
#   speed-up         that phase at 1 thread over all threads, for each
#   Ir / shadow ray  instructions of the shadow queries (SceneOctree::ShadowQuery, rtcOccluded1)
#                    per shadow ray, callgrind, 1 thread, one sample per pixel, 1/DIV per axis
#   Ir / primary     the rest of the render phase (Veltra's band loop and workers, embree_ref's
#                    renderRows: visibility, shading, secondary rays) per pixel
#   OBJ load Ir      Veltra's whole `--check` process against embree_ref's loadScene
#   OBJ load wall    the same, seconds (Veltra's whole --check, embree_ref's load_s)
#   peak memory      maximum resident set (/usr/bin/time %M) of the whole-process run
# and, for shadows, the anti-aliased case of aa_soft.sh (4 x 4 adaptive, threshold 0.2): Veltra's
# coverage buffer frame render against POV-Ray's +A0.2 +AM2 +R2 trace time, at all threads.
set -uo pipefail
BUILD="$(cd "${1:?build directory}" && pwd)"; ROUNDS="${2:-3}"; DIV="${3:-4}"
HERE="$(cd "$(dirname "$0")" && pwd)"
EXAMPLES="$HERE/../../examples/peers"
PEERS="${VELTRA_PEERS:-/tmp/peers}"; export VELTRA_PEERS="$PEERS"
SCENES="$PEERS/scenes"
V="$BUILD/bin/veltra"
E="$PEERS/embree_ref/build/embree_ref"
ALL="$(nproc)"
TMP="$(mktemp -d)"; trap 'rm -rf "$TMP"' EXIT

say() { echo "frame_table: $*" >&2; }
[[ -x "$V" ]] || { say "no $V: build the project first"; exit 1; }
HAVE_E=1; [[ -x "$E" ]] || { say "embree_ref missing ($E): its columns are left out"; HAVE_E=0; }
HAVE_VG=1; command -v valgrind >/dev/null || { say "valgrind missing: no instruction counts"; HAVE_VG=0; }
HAVE_POV=1; command -v povray >/dev/null || { say "povray missing: no anti-aliasing row"; HAVE_POV=0; }
LIST=()
for s in ${FRAME_TABLE_SCENES:-shadows mirrors bigmesh}; do
  if [[ -f "$SCENES/$s.json" && -f "$SCENES/$s.obj" ]]; then LIST+=("$s"); else say "$SCENES/$s.json or .obj missing: $s left out"; fi
done
[[ ${#LIST[@]} -gt 0 ]] || { say "no peer scenes in $SCENES"; exit 1; }

now() { date +%s.%N; }
min() { printf '%s\n' "$@" | grep -E '^[0-9.e+-]+$' | sort -g | head -1; }
calc() { python3 -c "print($*)"; }
# Stats field of the first frame of Veltra's --stats-json.
vstat() { python3 -c "import json,sys;s=json.load(open(sys.argv[1]))['frames'][0]['statistics'];print(s[sys.argv[2]])" "$1" "$2"; }
# Field of embree_ref's RESULT line.
estat() { grep -oE "(^| )$2=[0-9.]+" "$1" | head -1 | cut -d= -f2; }
# Inclusive instructions of the functions whose lines match a pattern (callgrind_annotate); a
# lambda's line is left out (its cost is inside the function that calls it).
incl() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v p="$2" '$0 ~ p && $0 !~ /[{]lambda/ { gsub(/,/, "", $1); s += $1 } END { print s + 0 }'
}
total_ir() { grep -E '^(summary|totals):' "$1" | head -1 | awk '{print $2}'; }

declare -A WV WE MV ME LV LE L15V L15E SV SE PV PE IV IE OV OE

for s in "${LIST[@]}"; do
  say "$s: whole process and peak memory at $ALL threads"
  a=(); b=()
  for ((k = 0; k < ROUNDS; ++k)); do
    t0="$(now)"
    /usr/bin/time -f %M -o "$TMP/rss.v" "$V" render "$EXAMPLES/$s.vscene" -q -o "$TMP/v.png" --threads "$ALL" >/dev/null 2>"$TMP/err" ||
      { say "veltra failed on $s: $(tail -1 "$TMP/err")"; continue; }
    a+=("$(calc "$(now) - $t0")"); MV[$s]="$(tail -1 "$TMP/rss.v")"
    if ((HAVE_E)); then
      t0="$(now)"
      (cd "$TMP" && /usr/bin/time -f %M -o "$TMP/rss.e" "$E" "$SCENES/$s.json" --threads "$ALL" --out "$TMP/e.png" >/dev/null 2>&1) &&
        { b+=("$(calc "$(now) - $t0")"); ME[$s]="$(tail -1 "$TMP/rss.e")"; }
    fi
  done
  WV[$s]="$(min "${a[@]}")"; ((HAVE_E)) && WE[$s]="$(min "${b[@]}")"

  say "$s: lines at 1 and $ALL threads, one sample per pixel"
  for T in 1 "$ALL"; do
    a=(); b=()
    for ((k = 0; k < ROUNDS; ++k)); do
      "$V" render "$EXAMPLES/$s.vscene" -q -o "$TMP/v.png" --threads "$T" --set antiAliasing=0 \
        --stats-json "$TMP/s.json" >/dev/null 2>&1 && a+=("$(calc "$(vstat "$TMP/s.json" linesMs) / 1000")")
      if ((HAVE_E)); then
        "$E" "$SCENES/$s.json" --threads "$T" --spp 1 --no-png >"$TMP/e.txt" 2>&1 && b+=("$(estat "$TMP/e.txt" render_min_s)")
      fi
    done
    if [[ $T == 1 ]]; then LV[$s]="$(min "${a[@]}")"; LE[$s]="$(min "${b[@]}")"; else L15V[$s]="$(min "${a[@]}")"; L15E[$s]="$(min "${b[@]}")"; fi
  done

  say "$s: OBJ load (wall)"
  a=(); b=()
  for ((k = 0; k < ROUNDS; ++k)); do
    t0="$(now)"
    "$V" render "$EXAMPLES/$s.vscene" --check -q >/dev/null 2>&1 && a+=("$(calc "$(now) - $t0")")
    if ((HAVE_E)); then
      "$E" "$SCENES/$s.json" --threads 1 --spp 1 --width 16 --height 16 --no-png >"$TMP/e.txt" 2>&1 && b+=("$(estat "$TMP/e.txt" load_s)")
    fi
  done
  OV[$s]="$(min "${a[@]}")"; OE[$s]="$(min "${b[@]}")"

  if ((HAVE_VG)); then
    say "$s: callgrind (1 thread, 1/$DIV per axis)"
    read -r W H < <(python3 -c "import json,sys;i=json.load(open(sys.argv[1]))['image'];print(i['width'],i['height'])" "$SCENES/$s.json")
    w=$((W / DIV)); h=$((H / DIV))
    valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.v" "$V" render "$EXAMPLES/$s.vscene" -q -o "$TMP/v.png" \
      --threads 1 --size "${w}x${h}" --set antiAliasing=0 --stats-json "$TMP/s.json" >/dev/null 2>&1
    # The main thread's band loop (lines it renders itself included) and the pool's threads.
    lines="$(calc "$(incl "$TMP/cg.v" ':veltra::RaytraceRenderer::runBands\\(') + $(incl "$TMP/cg.v" ':veltra::WorkerPool::loop\\(')")"
    shadow="$(incl "$TMP/cg.v" 'SceneOctree::ShadowQuery\\(')"
    nshadow="$(vstat "$TMP/s.json" shadowRays)"
    if [[ "$lines" != 0 ]]; then
      SV[$s]="$(calc "$shadow / max($nshadow, 1)")"; PV[$s]="$(calc "($lines - $shadow) / ($w * $h)")"
    else
      say "the band loop's functions (runBands, WorkerPool::loop) are not in Veltra's profile: no Veltra instructions per ray"
    fi
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$TMP/cg.c.%p" "$V" render "$EXAMPLES/$s.vscene" --check -q >/dev/null 2>&1
    IV[$s]="$(calc "$(for f in "$TMP"/cg.c.*; do total_ir "$f"; done | paste -sd+)")"
    rm -f "$TMP"/cg.c.*
    if ((HAVE_E)); then
      (cd "$TMP" && valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.e" "$E" "$SCENES/$s.json" \
        --threads 1 --spp 1 --width "$w" --height "$h" --no-png >"$TMP/e.txt" 2>/dev/null)
      rows="$(incl "$TMP/cg.e" 'renderRows\\(')"; occ="$(incl "$TMP/cg.e" 'rtcOccluded1')"
      np="$(estat "$TMP/e.txt" primary)"; ns="$(estat "$TMP/e.txt" shadow)"
      SE[$s]="$(calc "$occ / max(${ns:-0}, 1)")"; PE[$s]="$(calc "($rows - $occ) / max(${np:-0}, 1)")"
      (cd "$TMP" && valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.l" '--toggle-collect=*loadScene*' "$E" "$SCENES/$s.json" \
        --threads 1 --spp 1 --width 16 --height 16 --no-png >/dev/null 2>&1)
      IE[$s]="$(total_ir "$TMP/cg.l")"
    fi
  fi
done

# One cell: "Veltra / embree_ref = ratio" with a format for the values.
cell() {  # fmt veltra embree
  python3 - "$@" <<'EOF'
import sys
fmt, v, e = sys.argv[1], sys.argv[2], sys.argv[3]
def num(x):
    try:
        return float(x)
    except ValueError:
        return None
a, b = num(v), num(e)
if a is None:
    print("n/a")
elif b is None or b == 0:
    print(fmt.format(a))
else:
    print(f"{fmt.format(a)} / {fmt.format(b)} = {a / b:.2f}×")
EOF
}
row() {  # title fmt array-name-veltra array-name-embree
  local title="$1" fmt="$2"; local -n av="$3" ae="$4"
  local line="| $title |"
  for s in "${LIST[@]}"; do line+=" $(cell "$fmt" "${av[$s]:-}" "${ae[$s]:-}") |"; done
  echo "$line"
}

declare -A XV XE RV RE
for s in "${LIST[@]}"; do
  XV[$s]="$(calc "${LV[$s]:-0} / ${L15V[$s]:-1}" 2>/dev/null)"; XE[$s]="$(calc "${LE[$s]:-0} / ${L15E[$s]:-1}" 2>/dev/null)"
  [[ -n "${MV[$s]:-}" ]] && RV[$s]="$(calc "${MV[$s]} / 1024")"
  [[ -n "${ME[$s]:-}" ]] && RE[$s]="$(calc "${ME[$s]} / 1024")"
done

echo
head="| Veltra / embree_ref |"; sep="|---|"
for s in "${LIST[@]}"; do head+=" $s |"; sep+="---|"; done
echo "$head"; echo "$sep"
row "whole process, $ALL threads (s)" "{:.3f}" WV WE
row "lines, 1 thread, 1 sample/pixel (s)" "{:.3f}" LV LE
row "lines speed-up 1 → $ALL threads" "{:.1f}" XV XE
if ((HAVE_VG)); then
  row "instructions per shadow ray" "{:,.0f}" SV SE
  row "instructions per primary ray (pixel)" "{:,.0f}" PV PE
  declare -A IVG IEG
  for s in "${LIST[@]}"; do
    [[ -n "${IV[$s]:-}" ]] && IVG[$s]="$(calc "${IV[$s]} / 1e9")"
    [[ -n "${IE[$s]:-}" ]] && IEG[$s]="$(calc "${IE[$s]} / 1e9")"
  done
  row "OBJ load, G instructions" "{:.2f}" IVG IEG
fi
row "OBJ load, wall (s)" "{:.3f}" OV OE
row "peak memory, $ALL threads (MB)" "{:.0f}" RV RE

# The anti-aliased case of aa_soft.sh on shadows.
if ((HAVE_POV)) && [[ " ${LIST[*]} " == *" shadows "* ]]; then
  say "shadows: anti-aliased, Veltra against POV-Ray at $ALL threads"
  cp "$SCENES/shadows.pov" "$TMP/shadows.pov"
  a=(); b=()
  for ((k = 0; k < ROUNDS; ++k)); do
    "$V" render "$EXAMPLES/shadows.vscene" -q -o "$TMP/v.png" --threads "$ALL" --set antiAliasing=1 --set samplesPerPixel=4 \
      --stats-json "$TMP/s.json" >/dev/null 2>&1 &&
      a+=("$(python3 -c "import json;print(json.load(open('$TMP/s.json'))['frames'][0]['renderSeconds'])")")
    (cd "$TMP" && povray +Ishadows.pov "+O$TMP/p.png" +W1280 +H720 -D +FN16 File_Gamma=sRGB "+WT$ALL" +A0.2 +AM2 +R2 >"$TMP/pov.txt" 2>&1) &&
      b+=("$(awk '/Trace Time:/{gsub(/[()]/,"",$0); for(i=1;i<=NF;i++) if($(i+1)=="seconds") t=$i} END{print t}' "$TMP/pov.txt")")
  done
  echo
  echo "| anti-aliased shadows, $ALL threads (s) | Veltra coverage buffer / POV-Ray +AM2 +R2 |"
  echo "|---|---|"
  echo "| frame render / trace time | $(cell "{:.3f}" "$(min "${a[@]}")" "$(min "${b[@]}")") |"
fi
