#!/bin/sh
# Values in a saved scene get the ranges the command line gives them: a renderer setting or a
# material value out of range is bad input (exit 1) with a message that names the file and the
# chunk, and no image is written; the same file patched with values in range renders.
#   saved_scene_ranges_test.sh VELTRA PYTHON3 PATCHER SCENE OUTDIR
veltra=$1 python=$2 patcher=$3 scene=$4 out=$5
rm -rf "$out" && mkdir -p "$out"
"$veltra" render "$scene" -q --size 8x8 -o "$out/saved.png" --save-scene "$out/saved.vsb" || exit 1

fail=0
# case NAME CODE EXPECTED-STDERR PATCH...
case_() {
  name=$1 code=$2 expected=$3
  shift 3
  "$python" "$patcher" "$out/saved.vsb" "$out/$name.vsb" "$@" || { echo "$name: cannot patch"; fail=1; return; }
  "$veltra" render "$out/$name.vsb" -q -o "$out/$name.png" 2> "$out/$name.err"
  got=$?
  if [ $got -ne "$code" ]; then echo "$name: exit code $got, expected $code"; cat "$out/$name.err"; fail=1; fi
  if [ -n "$expected" ] && [ "$(cat "$out/$name.err")" != "$expected" ]; then
    echo "$name: stderr"; cat "$out/$name.err"; echo "expected"; echo "$expected"; fail=1
  fi
  if [ "$code" -ne 0 ] && [ -e "$out/$name.png" ]; then echo "$name: an image was written"; fail=1; fi
}

# 0x62: the renderer's stored settings; 289 (0x121) refractionTraceLevel. 0x33: an object's data;
# 0x5108: the bump slot's amount of the raytrace material's map container.
case_ trace_level 1 "veltra: $out/trace_level.vsb: the renderer's stored settings: chunk 289 (refractionTraceLevel): 8388613 is outside the range 0..255" \
  0x62/0x121=i:8388613
case_ bump_amount 1 "" 0x33/0x5108=f:50
grep -q "^veltra: $out/bump_amount.vsb: object [0-9]* (class \"VT Texmaps\"): chunk 0x5108 (bumpMapAmount): 50 is outside -9.99..9.99 (chunk at offset [0-9]*)\$" \
  "$out/bump_amount.err" || { echo "bump_amount: message"; cat "$out/bump_amount.err"; fail=1; }
case_ in_range 0 "" 0x62/0x121=i:255 0x33/0x5108=f:-9.99
exit $fail
