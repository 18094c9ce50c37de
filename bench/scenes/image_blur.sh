#!/usr/bin/env bash
# The cost of the image motion blur pass on a 1920 x 1080 frame (bench/scenes/image_blur/big_box.vscene:
# a box over about a third of the frame, moving about 190 pixels a frame, over a checker sky under
# a camera pan), best of ROUNDS runs of each case, one line each: the case and the frame's
# renderMs and linesMs (--stats-json). The pass runs on the main thread after the lines, so its
# cost is renderMs less that of the same frame without image blur.
#
#   bench/scenes/image_blur.sh BUILD_DIR [ROUNDS] [THREADS]
set -euo pipefail
BUILD="$(cd "${1:?build directory}" && pwd)"; ROUNDS="${2:-3}"; THREADS="${3:-0}"
HERE="$(cd "$(dirname "$0")" && pwd)"
SCENE="$HERE/image_blur/big_box.vscene"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
run() {  # name, then --set arguments
  local name="$1"; shift
  local best="" lines=""
  for ((i = 0; i < ROUNDS; ++i)); do
    local t=()
    [ "$THREADS" != 0 ] && t=(-t "$THREADS")
    "$BUILD/bin/veltra" render "$SCENE" -q -o "$OUT/out.png" "${t[@]}" --stats-json "$OUT/s.json" "$@" >/dev/null
    local ms l
    ms=$(grep -o '"renderMs": [0-9.]*' "$OUT/s.json" | head -1 | awk '{print $2}')
    l=$(grep -o '"linesMs": [0-9.]*' "$OUT/s.json" | head -1 | awk '{print $2}')
    if [ -z "$best" ] || awk "BEGIN{exit !($ms < $best)}"; then best=$ms; lines=$l; fi
  done
  printf '%-40s renderMs %8.1f  linesMs %8.1f\n' "$name" "$best" "$lines"
}
run "off"
run "object only, 190 px a frame" --set imageMotionBlur=1
run "object only, 19 px a frame" --set imageMotionBlur=1 --set imageBlurDuration=0.1
run "object and sky, 190 px a frame" --set imageMotionBlur=1 --set imageBlurEnvironment=1
