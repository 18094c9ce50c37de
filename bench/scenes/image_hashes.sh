#!/usr/bin/env bash
# Hashes of every image the scene tests write and of the peer scenes rendered at several thread
# counts, one "hash  name" line each, sorted: run it before and after a change that must not alter
# a single pixel and diff the two lists.
#
#   bench/scenes/image_hashes.sh [BUILD_DIR] > hashes.txt
#
# The scene tests are run first (ctest -L scene). The peer scenes need /tmp/peers (see
# bench/README.md) or VELTRA_PEERS; THREADS lists the thread counts (default "1 2 8 15").
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-$HERE/../../build}" && pwd)"
THREADS="${THREADS:-1 2 8 15}"
export VELTRA_PEERS="${VELTRA_PEERS:-/tmp/peers}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

ctest --test-dir "$BUILD" -L scene -j "$(nproc)" >/dev/null || echo "warning: some scene tests failed" >&2
# veltra_imgtool hash covers the pixels of every channel, not the metadata (render times, dates).
cd "$BUILD/tests/scenes/out"
find . -type f \( -name '*.png' -o -name '*.exr' \) | sort | while read -r f; do
  printf '%s  scene/%s\n' "$("$BUILD/bin/veltra_imgtool" hash "$f")" "${f#./}"
done
if [ -f "$VELTRA_PEERS/scenes/shadows.obj" ]; then
  for s in shadows mirrors bigmesh; do
    for t in $THREADS; do
      "$BUILD/bin/veltra" render "$HERE/../../examples/peers/$s.vscene" -q -t "$t" -o "$OUT/$s.$t.exr" >/dev/null
      printf '%s  peer/%s/threads:%s\n' "$("$BUILD/bin/veltra_imgtool" hash "$OUT/$s.$t.exr")" "$s" "$t"
    done
  done
fi
