// The host's primitive objects: sphere, box, plane, cylinder, torus and teapot, with texture
// coordinates and smoothing groups, and a renderable circle shape. Each builds a new render mesh
// from its parameters (the caller deletes it).
#pragma once

#include "host/node.h"

class PrimitiveObject : public GeomObject {
 public:
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
  // Builds the mesh (object space).
  virtual void BuildMesh(Mesh& m) const = 0;
  int smooth = 1;  // smoothing groups on
};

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
  // Sizes along x, y and z; the box stands on z = 0 centred in x and y.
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
  // Along +z from z = 0.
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
  // Stands on z = 0, spout towards +x.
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
