// The host's primitive objects: sphere, box, plane, cylinder, torus and teapot, with texture
// coordinates and smoothing groups, and a renderable circle shape. Each builds a new render mesh
// from its parameters (the caller deletes it: GetRenderMesh answers needDelete = 1).
//
// Every mesh has texture channel 0 and faces oriented outwards; the closed solids (sphere, box,
// cylinder, torus, circle tube) share their seam vertices, so every edge joins exactly two
// faces. Sizes are taken by magnitude; subdivision counts outside their range are clamped
// (sphere 4..4096 segments, box and plane 1..4096 per side, cylinder 3..4096 sides and 1..4096
// height and cap segments, torus 3..4096 each way, teapot 1..64 per patch).
#pragma once

#include "host/node.h"

class PrimitiveObject : public GeomObject {
 public:
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  // Builds the mesh (object space).
  virtual void BuildMesh(Mesh& m) const = 0;
  int smooth = 1;  // smoothing groups on
};

// Centred on the origin; u wraps once around z, v runs from the south pole (0) to the north (1).
class SphereObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x11, 0); }
  void GetClassName(CStr& s) override { s = "Sphere"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new SphereObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  float radius = 25.0f;
  int segments = 32;
};

class BoxObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x10, 0); }
  void GetClassName(CStr& s) override { s = "Box"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new BoxObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // Sizes along x, y and z; the box stands on z = 0 centred in x and y. Each side has its own
  // smoothing group and material id: top 0, bottom 1, front (-y) 2, right (+x) 3, back (+y) 4,
  // left (-x) 5; its texture runs 0..1 across it.
  float length = 25.0f, width = 25.0f, height = 25.0f;
  int lsegs = 1, wsegs = 1, hsegs = 1;
};

class PlaneObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x81f1dfc, 0x77566f65); }
  void GetClassName(CStr& s) override { s = "Plane"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new PlaneObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // In the xy plane, facing +z, centred on the origin.
  float length = 100.0f, width = 100.0f;
  int lsegs = 1, wsegs = 1;
};

class CylinderObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x12, 0); }
  void GetClassName(CStr& s) override { s = "Cylinder"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new CylinderObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // Along +z from z = 0. Material ids: top cap 0, bottom cap 1, side 2; the caps have their own
  // smoothing groups and planar texture coordinates, the side wraps u once around.
  float radius = 10.0f, height = 30.0f;
  int sides = 24, heightSegs = 1, capSegs = 1;
};

class TorusObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x20, 0); }
  void GetClassName(CStr& s) override { s = "Torus"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new TorusObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // In the xy plane.
  float radius1 = 30.0f, radius2 = 10.0f;
  int segments = 32, sides = 16;
};

class TeapotObject : public PrimitiveObject {
 public:
  Class_ID ClassID() override { return Class_ID(0xacad13d3, 0xacad26d9); }
  void GetClassName(CStr& s) override { s = "Teapot"; }
  void BuildMesh(Mesh& m) const override;
  ReferenceTarget* Clone() override { return new TeapotObject(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // Stands on z = 0, spout towards +x, handle towards -x; radius is the body's widest radius
  // (the knob's top is at 1.575 x radius). Texture u wraps once around z, v runs up the pot.
  float radius = 25.0f;
  int segments = 6;  // subdivisions of each Bezier patch
};

// A circle in the xy plane that renders as a tube when renderable is set.
class CircleShape : public ShapeObject {
 public:
  Class_ID ClassID() override { return Class_ID(0x7dd0, 0); }
  void GetClassName(CStr& s) override { s = "Circle"; }
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  ReferenceTarget* Clone() override { return new CircleShape(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  float radius = 20.0f;
  int steps = 32;
};
