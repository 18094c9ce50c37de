#!/bin/sh
# Stops a long render the way a farm or Ctrl-C does (SIGTERM / SIGINT answer "stop" through the
# progress callback): the command ends with exit code 2 and leaves no image behind.
#   stop_test.sh VELTRA SCENE OUTDIR
veltra=$1 scene=$2 out=$3
rm -rf "$out" && mkdir -p "$out"
"$veltra" render "$scene" -o "$out/heavy.png" --progress lines > "$out/stdout" 2> "$out/stderr" &
pid=$!
# Wait until the renderer reports lines, then stop it.
i=0
until grep -q "Rendering" "$out/stderr" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then echo "the render never started"; kill -9 $pid; exit 1; fi
  sleep 0.05
done
kill -TERM $pid
wait $pid
code=$?
if [ $code -ne 2 ]; then echo "exit code $code, expected 2"; cat "$out/stderr"; exit 1; fi
if ! grep -q "veltra: stopped by the user" "$out/stderr"; then echo "no stop message"; cat "$out/stderr"; exit 1; fi
if ls "$out"/heavy* > /dev/null 2>&1; then echo "an image was left behind"; ls "$out"; exit 1; fi
exit 0
