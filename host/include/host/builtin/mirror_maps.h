// The host's maps that render pictures of the scene for themselves before the frame: the flat
// mirror (for planar faces) and the automatic reflect/refract map (for curved objects). Both are
// used in a material's reflection or refraction slot, build through the renderer's
// map-rendering context (RenderMapsContext) and look their pictures up themselves
// (HandleOwnViewPerturb). Without a build (another renderer, or automatic maps switched off)
// they show nothing (transparent black).
//
// Pictures are kept per rendered node (its render id), so one map may serve several objects.
// A build replaces a node's picture only after its render has finished: while a picture is
// rendered, shading still sees the one before it (the previous rendering iteration's).
#pragma once

#include <map>
#include <memory>

#include "host/bitmap.h"
#include "host/mtl.h"

constexpr Class_ID FLAT_MIRROR_CLASS_ID(0x1200, 0);
constexpr Class_ID REFLECT_REFRACT_CLASS_ID(0x1201, 0);

class FlatMirrorTex : public Texmap {
 public:
  Class_ID ClassID() override { return FLAT_MIRROR_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Flat Mirror"; }
  ULONG Requirements(int subMtlNum) override { return MTLREQ_AUTOMIRROR; }
  BOOL HandleOwnViewPerturb() override { return 1; }
  // Renders the scene mirrored in the plane of the instance's faces that use the material, over
  // their screen box, at the output's size.
  int BuildMaps(TimeValue t, RenderMapsContext& rmc) override;
  // The picture at the point's screen position: averaged over (2 blur + 1)^2 pixels, moved by
  // distortion pixels per unit the (bumped) normal bends away from the surface's own normal.
  AColor EvalColor(ShadeContext& sc) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  float blur = 0.0f;        // pixels, 0..10 (0: the pixel itself)
  float distortion = 0.0f;  // pixels per unit of normal bend, 0..100

  // The picture of a node (null when none was built).
  const Bitmap* Picture(int nodeRenderId) const;

 private:
  std::map<int, std::unique_ptr<Bitmap>> pictures_;
};

class ReflectRefractTex : public Texmap {
 public:
  Class_ID ClassID() override { return REFLECT_REFRACT_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Reflect/Refract"; }
  ULONG Requirements(int subMtlNum) override { return MTLREQ_AUTOREFLECT; }
  BOOL HandleOwnViewPerturb() override { return 1; }
  // Renders six square views (90 degrees each) from the centre of the instance's box, size
  // pixels across (at most the output's smaller side).
  int BuildMaps(TimeValue t, RenderMapsContext& rmc) override;
  // The cube along the reflected direction.
  AColor EvalColor(ShadeContext& sc) override { return EvalViewColor(sc, 0); }
  // The cube along the reflected (reflection slot) or refracted (refraction slot) direction.
  AColor EvalViewColor(ShadeContext& sc, BOOL refraction) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  int size = 100;     // pixels per cube face, 1..2048
  float blur = 0.0f;  // pixels, 0..10

  // The cube of a node: six faces (+x, -x, +y, -y, +z, -z), world directions.
  struct Cube {
    std::unique_ptr<Bitmap> faces[6];
  };
  const Cube* Pictures(int nodeRenderId) const;
  // The world direction through the centre of cube face f, and its right and up axes.
  static void FaceAxes(int f, Point3& forward, Point3& right, Point3& up);

 private:
  std::map<int, std::unique_ptr<Cube>> cubes_;
};
