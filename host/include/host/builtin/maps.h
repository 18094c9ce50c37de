// The host's texture maps: bitmap (PNG, JPEG, OpenEXR files; a texture channel with tiling and
// offset, or spherical or screen environment mapping; filtered lookups), checker and noise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/mtl.h"

// How a map finds its coordinates.
enum class MapCoords {
  Explicit = 0,   // a texture channel of the mesh (UVW(channel))
  Spherical = 1,  // environment: direction of the view ray, latitude/longitude
  Screen = 2,     // environment: screen position
  ObjectXYZ = 3,  // 3-D maps: object-space point
  WorldXYZ = 4,   // 3-D maps: world-space point
};

// Texture coordinates, tiling and offset shared by the maps.
struct UVGen {
  MapCoords coords = MapCoords::Explicit;
  int channel = 0;
  float uTiling = 1.0f, vTiling = 1.0f;
  float uOffset = 0.0f, vOffset = 0.0f;
  float angle = 0.0f;  // rotation about W, radians
  // The map's (u, v) at the point of sc, and its screen derivative (du, dv) for filtering.
  Point3 Eval(ShadeContext& sc, Point3* duv = nullptr) const;
};

class BitmapTex : public Texmap {
 public:
  BitmapTex();
  ~BitmapTex() override;
  Class_ID ClassID() override { return BMTEX_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Bitmap"; }
  AColor EvalColor(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  // Reports the file when it is missing (with the missing-only flags) or always otherwise.
  void EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags) override;
  // Loads the file (once); a file that cannot be read leaves the map without an image.
  int LoadMapFiles(TimeValue t) override;
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  // The file as written in the scene, and the path it resolved to (empty when not found).
  std::string fileName;
  std::string resolvedPath;
  UVGen uv;
  bool filtering = true;
  bool tile = true;          // repeat outside 0..1 (else transparent black)
  float bumpScale = 1.0f;
  bool Loaded() const { return !pixels_.empty(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Colour at (u, v) with a filter footprint of (du, dv) in texture space.
  AColor Lookup(float u, float v, float du, float dv) const;

 private:
  std::vector<float> pixels_;  // linear RGBA
  int width_ = 0, height_ = 0;
  bool triedLoad_ = false;
};

class CheckerTex : public Texmap {
 public:
  CheckerTex() = default;
  ~CheckerTex() override;
  Class_ID ClassID() override { return CHECKER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Checker"; }
  AColor EvalColor(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  int NumSubTexmaps() override { return 2; }
  Texmap* GetSubTexmap(int i) override { return (i >= 0 && i < 2) ? sub_[i] : nullptr; }
  void SetSubTexmap(int i, Texmap* m) override { ReplaceReference(i, (ReferenceTarget*)m); }
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  Color color1{0, 0, 0}, color2{1, 1, 1};
  float blur = 0.0f;  // softness of the square edges, 0..1
  UVGen uv;

 private:
  Texmap* sub_[2] = {nullptr, nullptr};
};

class NoiseTex : public Texmap {
 public:
  NoiseTex();
  ~NoiseTex() override;
  Class_ID ClassID() override { return NOISE_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Noise"; }
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  ReferenceTarget* Clone() override { return new NoiseTex(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  enum class Kind { Regular = 0, Fractal = 1, Turbulence = 2 };
  Kind kind = Kind::Regular;
  Color color1{0, 0, 0}, color2{1, 1, 1};
  float size = 25.0f;
  int levels = 3;
  float phase = 0.0f;
  UVGen uv;  // default coords: ObjectXYZ
};
