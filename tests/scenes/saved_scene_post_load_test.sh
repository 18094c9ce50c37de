#!/bin/sh
# A renderer's post-load rule may refuse a stored setting that reads fine: the fake renderer's
# fill alpha outside 0..1. A saved scene holding one is bad input (exit 1), the message names the
# file and the chunk, and no image is written; the same file with a value in range renders.
#   saved_scene_post_load_test.sh VELTRA PYTHON3 PATCHER FAKE-RENDERER-DIR OUTDIR
veltra=$1 python=$2 patcher=$3 plugins=$4 out=$5
rm -rf "$out" && mkdir -p "$out"
"$veltra" --plugins "$plugins" -q --size 4x4 -o "$out/saved.png" --save-scene "$out/saved.vsb" || exit 1

fail=0
# case NAME CODE EXPECTED-STDERR ALPHA: the fake's settings chunk (256, 0x100, in the renderer's
# stored settings 0x62) holds the fill colour (3 floats), then the alpha at byte 12.
case_() {
  name=$1 code=$2 expected=$3 alpha=$4
  "$python" "$patcher" "$out/saved.vsb" "$out/$name.vsb" "0x62/0x100@12=f:$alpha" || { echo "$name: cannot patch"; fail=1; return; }
  "$veltra" --plugins "$plugins" render "$out/$name.vsb" -q -o "$out/$name.png" 2> "$out/$name.err"
  got=$?
  if [ $got -ne "$code" ]; then echo "$name: exit code $got, expected $code"; cat "$out/$name.err"; fail=1; fi
  if [ "$(cat "$out/$name.err")" != "$expected" ]; then
    echo "$name: stderr"; cat "$out/$name.err"; echo "expected"; echo "$expected"; fail=1
  fi
  if [ "$code" -ne 0 ] && [ -e "$out/$name.png" ]; then echo "$name: an image was written"; fail=1; fi
  if [ "$code" -eq 0 ] && [ ! -e "$out/$name.png" ]; then echo "$name: no image"; fail=1; fi
}

case_ alpha_out_of_range 1 "veltra: $out/alpha_out_of_range.vsb: the renderer's stored settings: chunk 256 (fillAlpha): 2 is outside 0..1" 2
case_ alpha_in_range 0 "" 0.25
exit $fail
