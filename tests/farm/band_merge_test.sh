#!/bin/bash
# Bands of a frame merged bit for bit: for each renderer setting of the table, every frame is
# rendered whole and as bands (veltra render --band K/N, veltra merge), and the merged PNG and EXR
# (every G-buffer channel) must equal the whole-frame files byte for byte, but for the time they
# were written and the render time they name (same_frame.py). Then the ways a band
# job can go wrong: refused options, bands that do not make a frame, damaged band files.
#
# Usage: band_merge_test.sh VELTRA_EXECUTABLE PLUGIN_DIR SOURCE_DIR WORK_DIR
set -u
VELTRA=$(realpath "$1")
PLUGINS=$(realpath "$2")
SRC=$(realpath "$3")
WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
v() { "$VELTRA" --plugins "$PLUGINS" "$@"; }
# Two frame files hold the same frame: the same bytes but for the time they were made and took.
same() { python3 "$SRC/tests/farm/same_frame.py" "$1" "$2" "$(dirname "$VELTRA")/veltra_imgtool"; }
ALL=z,mtl,node,uv,normal,realpix,coverage,bg,renderid

SWEEP=$SRC/tests/farm/shadow_sweep.vscene
PENUMBRA=$SRC/tests/scenes/softshadows/penumbra.vscene
EDGES=$SRC/tests/scenes/aa/edges.vscene

# name | scene | bands | arguments. zbufLines sets the runs of lines a band is made of (160x120
# in runs of 25: 5 runs, so 4 bands are uneven; penumbra's 24 lines in runs of 5: 5 runs).
cases=(
  "plain|$SWEEP|4|--set antiAliasing=0 --set softShadows=0 --set zbufLines=25"
  "aa_soft|$SWEEP|4|--set zbufLines=25"
  "aa8_edges|$EDGES|3|--set antiAliasing=1 --set samplesPerPixel=8 --set zbufLines=4"
  "aa5_edge_enhance|$SWEEP|5|--set samplesPerPixel=5 --set noEdgeEnhancement=0 --set zbufLines=20"
  "soft_shadows|$PENUMBRA|5|--set antiAliasing=1 --set samplesPerPixel=4 --set zbufLines=5"
  "depth_of_field|$PENUMBRA|4|--set antiAliasing=1 --set depthOfField=1 --set aperture=3 --set zbufLines=6"
  "object_motion_blur|$SWEEP|4|--set objectMotionBlur=1 --set zbufLines=25"
  "pixel_size|$SWEEP|4|--set pixelSize=1.5 --set zbufLines=25"
  "pixel_size_aa|$PENUMBRA|3|--set pixelSize=1.3 --set antiAliasing=1 --set zbufLines=8"
  "fields_odd|$SWEEP|4|--fields odd --set zbufLines=25"
  "fields_even_pixel_size|$SWEEP|2|--fields even --set pixelSize=1.5 --set zbufLines=50"
  "traced|$SWEEP|4|--set renderMethod=5 --set zbufLines=25"
  "video_gamma|$SWEEP|3|--video-check ntsc --gamma 2.2 --set zbufLines=25"
  "default_runs|$SWEEP|2|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name scene n args <<<"$c"
  # shellcheck disable=SC2086
  set -- $args
  mkdir -p "$name"
  frames=0,2
  [ "$scene" = "$SWEEP" ] || frames=0
  v render "$scene" -q --frames "$frames" -o "$name/whole.####.exr" --gbuffer $ALL --exr-pixel float "$@" >/dev/null ||
    { fail "$name: the whole-frame EXR render failed"; continue; }
  v render "$scene" -q --frames "$frames" -o "$name/whole.####.png" --png-depth 16 "$@" >/dev/null ||
    { fail "$name: the whole-frame PNG render failed"; continue; }
  # The band files of the EXR and the PNG runs have the same names: format by format, the bands
  # of each frame, merged in reverse order.
  for ext in exr png; do
    opts=(--gbuffer $ALL --exr-pixel float)
    [ $ext = png ] && opts=(--png-depth 16)
    for k in $(seq "$n"); do
      v render "$scene" -q --frames "$frames" -o "$name/band.####.$ext" "${opts[@]}" --band "$k/$n" "$@" >/dev/null ||
        fail "$name: band $k/$n ($ext) failed"
    done
    for whole in "$name"/whole.*."$ext"; do
      f=${whole#"$name/whole."}
      f=${f%".$ext"}
      bands=()
      for k in $(seq "$n" -1 1); do bands+=("$name/band.$f.band${k}of$n.vband"); done
      v merge --remove-bands "$name/merged.$f.$ext" "${bands[@]}" >/dev/null 2>"$name/merge.err" ||
        { fail "$name: merging frame $f ($ext) failed: $(cat "$name/merge.err")"; continue; }
      same "$whole" "$name/merged.$f.$ext" || fail "$name: merged frame $f ($ext) differs from the whole-frame render"
    done
  done
  ls "$name"/*.vband >/dev/null 2>&1 && fail "$name: merge --remove-bands left band files"
done

# The settings above change the image: otherwise their cases would prove nothing.
differs() { same "$1" "$2" >/dev/null && fail "$3: the setting does not change the image"; }
differs plain/whole.0000.png aa_soft/whole.0000.png "anti-aliasing and soft shadows"
differs aa_soft/whole.0000.png pixel_size/whole.0000.png "pixelSize"
differs aa_soft/whole.0001.png object_motion_blur/whole.0001.png "objectMotionBlur"
differs aa_soft/whole.0000.png fields_odd/whole.0000.png "fields"
differs soft_shadows/whole.png depth_of_field/whole.png "depthOfField"

# ---- What a band job refuses, and bands that do not make a frame.
expect() {  # expect CODE MESSAGE-REGEX command...
  local code=$1 re=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" = "$code" ] || fail "$* answered $got, not $code: $(cat err.txt)"
  grep -Eq -- "$re" err.txt || fail "$*: the message \"$(cat err.txt)\" does not say \"$re\""
}
mkdir -p bad && cd bad || exit 1
expect 1 '--band: expected K/N with 1 <= K <= N' v render "$PENUMBRA" --band 5/4 -o x.png
expect 1 '--band: expected K/N' v render "$PENUMBRA" --band 0/4 -o x.png
expect 1 '--band: expected K/N' v render "$PENUMBRA" --band two -o x.png
expect 1 'takes no --region, --blowup, --selected or --lines' v render "$PENUMBRA" --band 1/2 --lines 0-5 -o x.png
expect 1 'takes no --region' v render "$PENUMBRA" --band 1/2 --region 0,0,5,5 -o x.png
expect 1 'image motion blur \(imageMotionBlur\) works on the whole frame' \
  v render "$PENUMBRA" --band 1/2 --set imageMotionBlur=1 -o x.png
expect 1 'in 1 run of zbufLines=100 lines.*at most 1 band' v render "$PENUMBRA" --band 1/2 -o x.png
expect 1 "material editor's renders are whole frames" v render "$PENUMBRA" --band 1/2 --material-editor --set zbufLines=4 -o x.png
ls x.png x.*.vband 2>/dev/null && fail "a refused band render wrote a file"

Z=(--set zbufLines=6)
for k in 1 2 3 4; do v render "$PENUMBRA" -q -o a.png --band $k/4 "${Z[@]}" >/dev/null || fail "band $k of a.png"; done
v render "$PENUMBRA" -q -o b.png --band 1/4 --gbuffer z "${Z[@]}" >/dev/null 2>&1 || fail "band 1 of b.png"
v render "$PENUMBRA" -q -o c.png --band 1/2 --set zbufLines=12 >/dev/null || fail "band 1/2 of c.png"
v render "$PENUMBRA" -q -o d.png --frames 3 --band 1/4 "${Z[@]}" >/dev/null || fail "band 1 of frame 3"
expect 1 'frame 0: bands 2, 4 of 4 missing' v merge out.png a.band1of4.vband a.band3of4.vband
expect 1 'band 3 of 4 is given twice' v merge out.png a.band1of4.vband a.band3of4.vband a.band3of4.vband
expect 1 'b.band1of4.vband: the set of G-buffer channels differs from a.band2of4.vband' \
  v merge out.png a.band2of4.vband b.band1of4.vband a.band3of4.vband a.band4of4.vband
expect 1 'the band count \(2\) differs' v merge out.png a.band2of4.vband c.band1of2.vband
expect 1 'the frame \(3\) differs' v merge out.png a.band2of4.vband d.band1of4.vband
head -c 200 a.band4of4.vband >cut.vband
expect 1 'cut.vband: the band file is damaged or cut short' v merge out.png a.band1of4.vband a.band2of4.vband a.band3of4.vband cut.vband
cp a.band4of4.vband flipped.vband
printf 'X' | dd of=flipped.vband bs=1 seek=300 conv=notrunc status=none
expect 1 'flipped.vband: the band file is damaged' v merge out.png a.band1of4.vband a.band2of4.vband a.band3of4.vband flipped.vband
echo "not a band" >text.vband
expect 1 'text.vband: not a Veltra band file' v merge out.png text.vband
expect 1 'nothing.vband: cannot open the band file' v merge out.png nothing.vband
expect 1 'out.tga: unknown image type' v merge out.tga a.band1of4.vband
ls out.png out.tga 2>/dev/null && fail "a refused merge wrote a frame file"
# The four bands make the frame; once it exists, --skip-existing leaves it and the bands alone.
v merge out.png a.band4of4.vband a.band2of4.vband a.band1of4.vband a.band3of4.vband >out.txt || fail "merging a.png's bands"
grep -qx 'Saved: out.png' out.txt || fail "merge did not say Saved: out.png"
v merge --skip-existing out.png a.band1of4.vband >out.txt || fail "merge --skip-existing of an existing frame"
grep -qx 'Skipped: out.png (exists)' out.txt || fail "merge --skip-existing did not skip"
# A band task skips a band whose file exists, and a frame that is merged already.
v render "$PENUMBRA" -o a.png --band 2/4 --skip-existing "${Z[@]}" >out.txt 2>/dev/null
grep -qx 'Skipped: a.band2of4.vband (exists)' out.txt || fail "render --band --skip-existing did not skip the band file"
cp out.png e.png
v render "$PENUMBRA" -o e.png --band 2/4 --skip-existing "${Z[@]}" >out.txt 2>/dev/null
grep -qx 'Skipped: e.png (exists)' out.txt || fail "render --band --skip-existing did not skip the merged frame"
ls e.band* 2>/dev/null && fail "a band of a merged frame was rendered again"

# ---- veltra farm slurm without submitting: the scripts it writes.
expect 1 '--partition: "a b" is not a Slurm value' v farm slurm "$SWEEP" --partition "a b" --job-dir job
expect 1 'at most 1 band.*\n?|render tasks would fail' v farm slurm "$SWEEP" --bands 3 --job-dir job
expect 1 'no such scene file' v farm slurm nothing.vscene --job-dir job
v farm slurm "$SWEEP" -o frames/f.png --chunk 2 --bands 4 --partition gpu --time 10 --mem 2G --job-dir job \
  -- --set zbufLines=10 >out.txt || fail "farm slurm failed: $(cat out.txt)"
grep -qx 'Job: 3 frames, 2 chunks of 2 x 4 bands: 8 render tasks, 2 merge tasks' out.txt || fail "farm slurm's summary: $(cat out.txt)"
grep -q -- "--array=0-1 --output=logs/render-band4-%a.log render.sbatch 4/4" job/submit.sh || fail "submit.sh has no band 4 array"
grep -q -- '--dependency=aftercorr:$r1:$r2:$r3:$r4' job/submit.sh || fail "submit.sh's merge does not wait for the bands task by task"
grep -q -- "--partition=gpu --time=10 --mem=2G" job/submit.sh || fail "submit.sh lacks the partition, time or memory"
grep -q "'$WORK/bad/frames/f.####.png'" job/render.sbatch || fail "render.sbatch does not write the frame-numbered pattern"
grep -q "'--set' 'zbufLines=10' --frames-from-env SLURM_ARRAY_TASK_ID --chunk 2" job/render.sbatch ||
  fail "render.sbatch does not pass the render arguments"
grep -q "merge '$WORK/bad/frames/f.0002.png' '$WORK/bad/frames/f.0002.band1of4.vband'" job/merge.sbatch ||
  fail "merge.sbatch does not merge frame 2"
sh -n job/render.sbatch && sh -n job/merge.sbatch && sh -n job/submit.sh || fail "a written script is not valid sh"

[ $failures = 0 ] && echo PASS
exit $((failures > 0))
