#!/bin/sh
# Ctrl-C while a frame's file is being written (its temporary file is there): one SIGINT lets
# the file be finished, then veltra ends with exit code 2; a second one removes the temporary and
# ends at once, exit code 2. Either way no temporary file stays behind.
#   stop_write_test.sh VELTRA IMGTOOL SCENE OUTDIR
veltra=$1 imgtool=$2 scene=$3 out=$4
# Starts a render with a large EXR to write and sends SIGINT $1 times once the write has begun.
stop_during_write() {
  rm -rf "$out" && mkdir -p "$out"
  "$veltra" render "$scene" -q --size 1600x1200 --gbuffer z,mtl,node,uv,normal,realpix,coverage,bg,renderid \
    --exr-pixel float -o "$out/big.exr" > "$out/stdout" 2> "$out/stderr" &
  pid=$!
  i=0
  until ls "$out"/.big.exr.*.tmp > /dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 3000 ]; then echo "the write never started"; kill -9 $pid; exit 1; fi
    sleep 0.01
  done
  kill -INT $pid
  if [ "$1" = 2 ]; then
    sleep 0.1  # two deliveries, not one pending signal
    kill -INT $pid
  fi
  wait $pid
  code=$?
  if [ $code -ne 2 ]; then echo "$1 SIGINT: exit code $code, expected 2"; cat "$out/stderr"; exit 1; fi
  if ls "$out"/.big.exr.* > /dev/null 2>&1; then echo "$1 SIGINT: a temporary file was left behind"; ls -a "$out"; exit 1; fi
}
stop_during_write 1
grep -q "veltra: stopped by the user" "$out/stderr" || { echo "1 SIGINT: no stop message"; cat "$out/stderr"; exit 1; }
"$imgtool" has "$out/big.exr" R Z RenderID || { echo "1 SIGINT: the finished file is not whole"; exit 1; }
stop_during_write 2
if [ -e "$out/big.exr" ]; then echo "2 SIGINT: the file was completed although the second stop came during the write"; exit 1; fi
exit 0
