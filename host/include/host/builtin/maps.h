// The host's texture maps: bitmap (PNG, JPEG, OpenEXR files; a texture channel with tiling and
// offset, or spherical or screen environment mapping; filtered lookups), checker and noise.
//
// Scene loaders create the maps and set their public fields; materials, lights (projector maps)
// and the environment evaluate them through a ShadeContext from any renderer thread. Loading a
// bitmap's file (LoadMapFiles, or the first lookup) is guarded, so it is safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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
//
// 2-D coordinates (u, v) become uOffset + R(angle) (uTiling u, vTiling v), R a rotation about
// the origin (counter-clockwise for a positive angle). Spherical mapping turns the view ray,
// taken into world space (z up), into u = 0.5 + atan2(x, y) / 2pi (u = 0.5 looking along +y)
// and v = 0.5 + asin(z) / pi (v = 1 straight up). 3-D coordinates pass unchanged (the maps
// scale them themselves).
struct UVGen {
  MapCoords coords = MapCoords::Explicit;
  int channel = 0;
  float uTiling = 1.0f, vTiling = 1.0f;
  float uOffset = 0.0f, vOffset = 0.0f;
  float angle = 0.0f;  // rotation about W, radians
  // The map's (u, v) (or 3-D point) at the point of sc, and its footprint (du, dv) for
  // filtering.
  Point3 Eval(ShadeContext& sc, Point3* duv = nullptr) const;
  // The requirement bits these coordinates need (MTLREQ_UV, MTLREQ_UV2 or MTLREQ_XYZ).
  ULONG Requirements() const;
  bool Is2D() const { return coords != MapCoords::ObjectXYZ && coords != MapCoords::WorldXYZ; }
};

// The colour a bitmap map shows when its file is missing or unreadable, so that it is seen.
constexpr AColor MISSING_MAP_COLOR(1.0f, 0.0f, 1.0f, 1.0f);

class BitmapTex : public Texmap {
 public:
  BitmapTex();
  ~BitmapTex() override;
  Class_ID ClassID() override { return BMTEX_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Bitmap"; }
  // The image's colour (premultiplied by its alpha); MISSING_MAP_COLOR when the file is
  // missing; transparent black without a file name.
  AColor EvalColor(ShadeContext& sc) override;
  // Bump from the image's brightness along the texture's u and v directions.
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  // Reports fileName as written in the scene: with FILE_ENUM_MISSING_ONLY only when it cannot
  // be found or read, otherwise always.
  void EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags) override;
  // Loads the file (again when fileName changed since the last load). Main thread, between
  // renders. Returns 1.
  int LoadMapFiles(TimeValue t) override;
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  // The file as written in the scene; directories to look for it in when the name as written
  // is not found (the scene file's directory, map paths); the path it resolved to at the last
  // load (empty when not found).
  std::string fileName;
  std::vector<std::string> searchPaths;
  std::string resolvedPath;
  UVGen uv;
  bool filtering = true;  // mip-mapped lookups over the point's footprint (else bilinear)
  bool tile = true;       // repeat outside 0..1 (else transparent black)
  float bumpScale = 1.0f;
  // The path fileName resolves to (itself, or in one of searchPaths), empty when none exists.
  std::string Resolve() const;
  bool Loaded() const;
  // Why the last load failed (empty after a successful one).
  std::string LoadError() const;
  int Width() const;
  int Height() const;
  // Colour at (u, v) with a filter footprint of (du, dv) in texture space (0: bilinear).
  AColor Lookup(float u, float v, float du, float dv) const;

  struct Image;  // the loaded image and its mip levels

 private:
  // Loads once (under the lock) unless a load was already tried; answers the image or null.
  const Image* EnsureLoaded() const;
  // Loads fileName now; the lock is held.
  void LoadMapFilesLocked();
  float MonoAt(float u, float v, float du, float dv) const;

  mutable std::mutex loadLock_;
  mutable std::atomic<bool> tried_{false};
  mutable std::shared_ptr<const Image> image_;
  mutable std::string loadedName_;
  mutable std::string loadError_;
};

class CheckerTex : public Texmap {
 public:
  CheckerTex() = default;
  ~CheckerTex() override;
  Class_ID ClassID() override { return CHECKER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Checker"; }
  // Two by two squares per tile: color1 (or sub-map 0) where floor(2u) + floor(2v) is even,
  // color2 (or sub-map 1) where it is odd; edges softened by blur and by the footprint.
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
  // The weight of color2 at (u, v) for a filter half width w (in tile units).
  static float Weight(float u, float v, float w);

 private:
  Texmap* sub_[2] = {nullptr, nullptr};
};

class NoiseTex : public Texmap {
 public:
  NoiseTex();
  ~NoiseTex() override;
  Class_ID ClassID() override { return NOISE_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Noise"; }
  // color1 where the noise is 0, color2 where it is 1.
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

  // Regular: one octave of gradient noise; fractal: `levels` octaves, each of half the size and
  // half the weight; turbulence: the same sum of absolute values (creases at the zero lines).
  enum class Kind { Regular = 0, Fractal = 1, Turbulence = 2 };
  Kind kind = Kind::Regular;
  Color color1{0, 0, 0}, color2{1, 1, 1};
  float size = 25.0f;  // feature size in the coordinates' units
  int levels = 3;      // octaves of fractal and turbulence noise (1..10)
  float phase = 0.0f;  // animates the pattern in place (one unit: one new pattern)
  UVGen uv;            // default coords: ObjectXYZ
  // The noise value 0..1 at a point of the coordinates' space.
  float Value(const Point3& p) const;
};
