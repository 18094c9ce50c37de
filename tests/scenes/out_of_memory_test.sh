#!/bin/sh
# An image too large for the memory the process may use is a render failure with a message,
# not a crash, and leaves no file.  usage: out_of_memory_test.sh VELTRA SCENE OUTDIR
veltra="$1"; scene="$2"; out="$3"
rm -rf "$out"
ulimit -v 2000000 || exit 0  # no limit to set: nothing to show
"$veltra" render "$scene" -q --size 60000x60000 -o "$out/huge.png" 2>"$out.err"
code=$?
cat "$out.err"
[ "$code" -eq 3 ] || { echo "exit code $code, expected 3"; exit 1; }
grep -q "^veltra: not enough memory for the 60000x60000 image" "$out.err" || exit 1
[ ! -e "$out/huge.png" ] || { echo "a file was written"; exit 1; }
