#!/bin/sh
# With octreeMemory set to MB megabytes, the octree's memory that veltra reports
# (usedOctreeMemory in --stats-json) stays within it; with LEAST given it is also at least LEAST
# bytes per triangle.  usage: octree_memory_test.sh VELTRA SCENE OUTDIR MB [LEAST [ARG...]]
veltra="$1"; scene="$2"; out="$3"; mb="$4"; least="${5:-0}"
shift 4; [ $# -gt 0 ] && shift
rm -rf "$out"; mkdir -p "$out"
"$veltra" render "$scene" -q --set octreeMemory="$mb" "$@" --stats-json "$out/stats.json" -o "$out/o.png" || exit 1
value() { sed -n "s/.*\"$1\": *\([0-9.e+]*\).*/\1/p" "$out/stats.json" | head -1; }
used=$(value usedOctreeMemory); faces=$(value faces)
echo "usedOctreeMemory $used, faces $faces, octreeMemory $mb MB"
[ -n "$used" ] && [ -n "$faces" ] || { echo "statistics missing"; exit 1; }
awk -v u="$used" -v f="$faces" -v m="$mb" -v l="$least" 'BEGIN {
  if (u > m * 1000000) { print "over the budget"; exit 1 }
  if (u < l * f) { print "less than " l " bytes per triangle"; exit 1 }
}'
