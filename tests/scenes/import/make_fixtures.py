#!/usr/bin/env python3
"""Writes the small model files of the import scene tests (run it here; the files are committed).

box.ply, box.stl: a 20-unit cube on z = 0..20 (PLY: quads, ASCII; STL: binary triangles).
scene.dae: a red 20-unit cube, a camera 100 units in front of it (30 degrees across, looking
at its centre) and a point light beside the camera; Z_UP.
scene.3ds: a green 20-unit cube, a camera with a 28 mm lens and an omni light placed like the
Collada file's.
"""
import struct

# The cube: corners and outward quads (counter-clockwise from outside).
V = [(x, y, z) for z in (0, 20) for y in (-10, 10) for x in (-10, 10)]
Q = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
T = [t for a, b, c, d in Q for t in ((a, b, c), (a, c, d))]


def normal(t):
    a, b, c = (V[i] for i in t)
    u = [b[k] - a[k] for k in range(3)]
    v = [c[k] - a[k] for k in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    l = sum(x * x for x in n) ** 0.5
    return tuple(x / l for x in n)


with open("box.ply", "w") as f:
    f.write("ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n")
    f.write("element face 6\nproperty list uchar int vertex_indices\nend_header\n")
    for v in V:
        f.write("%g %g %g\n" % v)
    for q in Q:
        f.write("4 %d %d %d %d\n" % q)

with open("box.stl", "wb") as f:
    f.write(b"veltra test cube".ljust(80, b" "))
    f.write(struct.pack("<I", len(T)))
    for t in T:
        f.write(struct.pack("<3f", *normal(t)))
        for i in t:
            f.write(struct.pack("<3f", *V[i]))
        f.write(b"\0\0")

# Collada: z up, the camera on -y looking along +y at the cube's centre (0, 0, 10).
pos = " ".join("%g %g %g" % v for v in V)
tris = " ".join("%d %d %d" % t for t in T)
with open("scene.dae", "w") as f:
    f.write(f"""<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_cameras>
    <camera id="cam" name="cam"><optics><technique_common><perspective>
      <xfov>30</xfov><aspect_ratio>1.333333</aspect_ratio><znear>1</znear><zfar>1000</zfar>
    </perspective></technique_common></optics></camera>
  </library_cameras>
  <library_lights>
    <light id="lamp" name="lamp"><technique_common><point><color>1 1 1</color>
      <constant_attenuation>1</constant_attenuation><linear_attenuation>0</linear_attenuation>
      <quadratic_attenuation>0</quadratic_attenuation></point></technique_common></light>
  </library_lights>
  <library_effects>
    <effect id="red-fx"><profile_COMMON><technique sid="common"><phong>
      <diffuse><color>0.8 0.05 0.05 1</color></diffuse>
      <specular><color>0 0 0 1</color></specular>
    </phong></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials><material id="red" name="red"><instance_effect url="#red-fx"/></material></library_materials>
  <library_geometries>
    <geometry id="box" name="box"><mesh>
      <source id="box-pos"><float_array id="box-pos-a" count="{3 * len(V)}">{pos}</float_array>
        <technique_common><accessor source="#box-pos-a" count="{len(V)}" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="box-v"><input semantic="POSITION" source="#box-pos"/></vertices>
      <triangles material="red" count="{len(T)}"><input semantic="VERTEX" source="#box-v" offset="0"/><p>{tris}</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene">
      <node id="Box" name="Box"><instance_geometry url="#box"><bind_material><technique_common>
        <instance_material symbol="red" target="#red"/></technique_common></bind_material></instance_geometry></node>
      <node id="Camera" name="Camera"><matrix>1 0 0 0  0 0 -1 -100  0 1 0 10  0 0 0 1</matrix>
        <instance_camera url="#cam"/></node>
      <node id="Lamp" name="Lamp"><translate>-30 -80 60</translate><instance_light url="#lamp"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
""")


# 3DS: chunks of a 16-bit id and a 32-bit length that counts the chunk's own six bytes.
def chunk(cid, *parts):
    body = b"".join(parts)
    return struct.pack("<HI", cid, 6 + len(body)) + body


def cstr(s):
    return s.encode() + b"\0"


def rgb24(r, g, b):
    return chunk(0x0011, bytes((r, g, b)))


material = chunk(0xAFFF, chunk(0xA000, cstr("green")), chunk(0xA010, rgb24(0, 180, 0)), chunk(0xA020, rgb24(20, 200, 20)),
                 chunk(0xA030, rgb24(0, 0, 0)))
faces = struct.pack("<H", len(T)) + b"".join(struct.pack("<4H", a, b, c, 7) for a, b, c in T)
faces += chunk(0x4130, cstr("green"), struct.pack("<H", len(T)), struct.pack("<%dH" % len(T), *range(len(T))))
mesh = chunk(0x4100,
             chunk(0x4110, struct.pack("<H", len(V)), b"".join(struct.pack("<3f", *v) for v in V)),
             chunk(0x4160, struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)),
             chunk(0x4120, faces))
box = chunk(0x4000, cstr("Box"), mesh)
# Camera at (0, -100, 10) looking at (0, 0, 10); a 28 mm lens is 65.5 degrees across.
camera = chunk(0x4000, cstr("Camera"), chunk(0x4700, struct.pack("<8f", 0, -100, 10, 0, 0, 10, 0, 28)))
light = chunk(0x4000, cstr("Lamp"), chunk(0x4600, struct.pack("<3f", -30, -80, 60), chunk(0x0010, struct.pack("<3f", 1, 1, 1))))
editor = chunk(0x3D3D, chunk(0x3D3E, struct.pack("<I", 3)), material, box, camera, light)
with open("scene.3ds", "wb") as f:
    f.write(chunk(0x4D4D, chunk(0x0002, struct.pack("<I", 3)), editor))
