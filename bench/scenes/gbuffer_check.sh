#!/usr/bin/env bash
# Primary-hit geometry against Embree: renders each peer scene with the Z and render-ID channels
# and compares them with the peers' embree_gbuf (depth and OBJ group index per pixel centre).
#
#   bench/scenes/gbuffer_check.sh [BUILD_DIR] [extra veltra render options...]
#
# Needs the peers in /tmp/peers (or VELTRA_PEERS) with embree_gbuf built there, and Debian's
# python3-numpy and python3-openimageio. Prints the share of pixels whose coverage, depth
# (relative 1e-3) and render ID agree.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="${1:-$HERE/../../build}"
shift || true
PEERS="${VELTRA_PEERS:-/tmp/peers}"
export VELTRA_PEERS="$PEERS"
GBUF="$PEERS/embree_gbuf/build/embree_gbuf"
TMP="$(mktemp -d)"; trap 'rm -rf "$TMP"' EXIT

for s in shadows mirrors bigmesh; do
  [ -f "$PEERS/scenes/$s.json" ] || continue
  read -r W H < <(python3 -c "import json,sys; i=json.load(open(sys.argv[1]))['image']; print(i['width'], i['height'])" "$PEERS/scenes/$s.json")
  "$GBUF" "$PEERS/scenes/$s.obj" "$PEERS/scenes/$s.json" "$TMP/ref" >/dev/null
  "$BUILD/bin/veltra" render "$HERE/../../examples/peers/$s.vscene" -o "$TMP/$s.exr" --gbuffer z,renderid "$@" \
    >"$TMP/log" 2>&1 || { cat "$TMP/log"; exit 1; }
  printf '%s: ' "$s"
  /usr/bin/python3 - "$TMP/$s.exr" "$TMP/ref" "$W" "$H" <<'PY'
import sys
import numpy as np
import OpenImageIO as oiio

exr, ref, W, H = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
zr = np.fromfile(ref + '.z', dtype='<f4').reshape(H, W)
ir = np.fromfile(ref + '.id', dtype='<i4').reshape(H, W)
inp = oiio.ImageInput.open(exr)
names = list(oiio.ImageBuf(exr).nativespec().channelnames)

def channel(name, fmt):
    k = names.index(name)
    return inp.read_image(0, 0, k, k + 1, fmt).reshape(H, W)

# The render ID is an unsigned integer channel: read it as one (65535 marks no hit). The EXR's Z is
# the positive distance along the view axis (the largest float where nothing was hit); the
# reference holds camera-space z (negative in front, 0 where nothing was hit).
zfile = channel('Z', oiio.FLOAT).astype(np.float64)
rid = channel('RenderID', oiio.UINT32).astype(np.int64)
rid[rid == 65535] = -1
hit, hit_ref = (zfile > 0) & (zfile < 3e38), ir >= 0
z = -zfile
both = hit & hit_ref
depth = (np.abs(z[both] - zr[both]) / np.abs(zr[both]) < 1e-3).mean()
print(f"coverage {(hit == hit_ref).mean() * 100:.3f} %, depth {depth * 100:.3f} %, "
      f"render ID {(rid[both] == ir[both]).mean() * 100:.3f} % of {W * H} pixels")
PY
done
