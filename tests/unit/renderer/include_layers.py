#!/usr/bin/env python3
"""The include graph of the renderer's folders, and the check that they depend one way.

    python3 tests/unit/renderer/include_layers.py [RENDERER_DIR]          # print the graph
    python3 tests/unit/renderer/include_layers.py --check [RENDERER_DIR]  # fail on a wrong edge

Every `#include "FOLDER/..."` of a file in renderer/X/ that names another renderer folder is an
edge X -> FOLDER. The folders are layered, lowest first; a folder may include only the folders
below it; an edge against the order fails the check.
"""
import collections
import os
import re
import sys

LAYERS = ["params", "dialog", "state", "scene", "octree", "shading", "sampling", "frame", "plugin"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)


def edges(root):
    found = collections.Counter()
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for target in INCLUDE.findall(f.read()):
                    if target != folder and os.path.isdir(os.path.join(root, target)):
                        found[(folder, target)] += 1
    return found


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..", "..", "renderer")
    graph = edges(root)
    bad = []
    for (src, dst), n in sorted(graph.items()):
        upward = src not in LAYERS or dst not in LAYERS or LAYERS.index(dst) > LAYERS.index(src)
        if upward:
            bad.append((src, dst))
        print(f"{src} -> {dst} ({n}){'   (against the layers)' if upward else ''}")
    for src, dst in bad:
        unknown = [f for f in (src, dst) if f not in LAYERS]
        if unknown:
            print(f"include_layers: {unknown[0]}/ has no place in the layers (LAYERS in {__file__})",
                  file=sys.stderr)
            continue
        print(f"include_layers: {src}/ includes {dst}/, a folder above it "
              f"(order, lowest first: {' '.join(LAYERS)})", file=sys.stderr)
    return 1 if check and bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
