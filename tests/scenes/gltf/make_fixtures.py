#!/usr/bin/env python3
"""Writes the small glTF files of the glTF scene tests (run it here after changing it).

Every file has its buffer inside (a data URI). The camera sits at the origin looking down -z
(glTF's camera axes); the quads stand 10 units in front of it.
"""
import base64
import json
import math
import struct

YFOV = 2 * math.atan(0.5)  # shows 10 units up and down at distance 10


def quad_bytes(quads):
    """Positions (float32) and uint16 indices of axis-aligned quads at z = -10.

    Each quad is (x0, x1, y0, y1, facing): facing +1 turns its front to the camera, -1 away."""
    pos, idx = [], []
    for x0, x1, y0, y1, facing in quads:
        b = len(pos) // 3
        pos += [x0, y0, -10, x1, y0, -10, x1, y1, -10, x0, y1, -10]
        tri = [0, 1, 2, 0, 2, 3] if facing > 0 else [0, 2, 1, 0, 3, 2]
        idx += [b + k for k in tri]
    return pos, idx


def gltf(quads, materials=None, camera=None, extra=None, positions=None):
    """A file with one mesh; one primitive per quad (material i for quad i when materials)."""
    pos, idx = quad_bytes(quads)
    if positions is not None:
        pos = positions
    pbytes = b"".join(struct.pack("<f", v) if not isinstance(v, bytes) else v for v in pos)
    ibytes = struct.pack("<%dH" % len(idx), *idx)
    pad = b"\0" * ((4 - len(pbytes) % 4) % 4)
    data = pbytes + pad + ibytes
    doc = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(data),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(pbytes)},
                        {"buffer": 0, "byteOffset": len(pbytes) + len(pad), "byteLength": len(ibytes)}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": len(pbytes) // 12, "type": "VEC3"}],
        "meshes": [{"primitives": []}],
        "nodes": [{"name": "Camera", "camera": 0}, {"name": "Quads", "mesh": 0}],
        "cameras": [{"type": "perspective", "perspective": camera or {"yfov": YFOV, "znear": 0.1}}],
        "scenes": [{"nodes": [0, 1]}],
        "scene": 0,
    }
    for q in range(len(quads)):
        doc["accessors"].append({"bufferView": 1, "byteOffset": q * 12, "componentType": 5123, "count": 6,
                                 "type": "SCALAR"})
        prim = {"attributes": {"POSITION": 0}, "indices": len(doc["accessors"]) - 1}
        if materials:
            prim["material"] = q
        doc["meshes"][0]["primitives"].append(prim)
    if materials:
        doc["materials"] = materials
    if extra:
        extra(doc)
    return doc


def write(name, doc):
    with open(name, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


TALL = [(-1, 1, -2.5, 2.5, 1)]  # 5 units tall: half the view's height

# The vertical field of view, with the image shape from the scene (and --size), or from the
# camera's aspectRatio.
write("camera.gltf", gltf(TALL))
write("camera_aspect.gltf", gltf(TALL, camera={"yfov": YFOV, "aspectRatio": 2.0, "znear": 0.1}))
write("camera_ortho.gltf", gltf(TALL, extra=lambda d: d["cameras"].__setitem__(
    0, {"type": "orthographic", "orthographic": {"xmag": 10, "ymag": 5, "znear": 0.1, "zfar": 100}})))

# Both quads turn their backs to the camera: the double-sided one (left) is seen, the other not.
write("double_sided.gltf", gltf([(-4, -1, -2, 2, -1), (1, 4, -2, 2, -1)], materials=[
    {"name": "both sides", "doubleSided": True, "emissiveFactor": [1, 1, 1]},
    {"name": "front only", "emissiveFactor": [1, 1, 1]}]))

# Refused files.
def required(d):
    d["extensionsUsed"] = ["KHR_texture_transform", "EXT_veltra_unknown_thing"]
    d["extensionsRequired"] = ["KHR_texture_transform", "EXT_veltra_unknown_thing"]
write("required_unknown.gltf", gltf(TALL, extra=required))


def no_meshes(d):
    for k in ("meshes", "accessors", "bufferViews", "buffers"):
        del d[k]
    d["nodes"] = [{"name": "Camera", "camera": 0}]
    d["scenes"] = [{"nodes": [0]}]
write("no_meshes.gltf", gltf(TALL, extra=no_meshes))
write("lines_only.gltf", gltf(TALL, extra=lambda d: d["meshes"][0]["primitives"][0].__setitem__("mode", 1)))

nan = struct.pack("<I", 0x7FC00000)
inf = struct.pack("<I", 0x7F800000)
pos, _ = quad_bytes(TALL)
write("nan_position.gltf", gltf(TALL, positions=pos[:4] + [nan] + pos[5:]))
write("inf_position.gltf", gltf(TALL, positions=pos[:9] + [inf] + pos[10:]))

# Hostile sizes: sums that wrap around 2^64 when added carelessly.
def setter(path, value):
    def f(d):
        o = d
        for k in path[:-1]:
            o = o[k]
        o[path[-1]] = value
    return f
write("accessor_offset_wrap.gltf", gltf(TALL, extra=setter(["accessors", 0, "byteOffset"], 2**64 - 8)))
write("accessor_count_wrap.gltf", gltf(TALL, extra=setter(["accessors", 0, "count"], 2**63 + 1)))
write("index_count_wrap.gltf", gltf(TALL, extra=setter(["accessors", 1, "count"], 2**62)))
write("view_offset_wrap.gltf", gltf(TALL, extra=setter(["bufferViews", 0, "byteOffset"], 2**64 - 16)))
write("view_past_buffer.gltf", gltf(TALL, extra=setter(["bufferViews", 0, "byteLength"], 4096)))


def image_past_buffer(d):
    d["bufferViews"].append({"buffer": 0, "byteOffset": 8, "byteLength": 1 << 30})
    d["images"] = [{"bufferView": 2, "mimeType": "image/png"}]
    d["textures"] = [{"source": 0}]
    d["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    d["meshes"][0]["primitives"][0]["material"] = 0
write("image_past_buffer.gltf", gltf(TALL, extra=image_past_buffer))
