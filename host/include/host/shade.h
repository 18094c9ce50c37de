// The shade context: what a material, a texture map or an atmosphere asks about the point it
// shades, and where it writes its result.
//
// A renderer implements ShadeContext for every point it shades (a ray hit, a background sample,
// a shadow ray's occluder) and hands it to the material's Shade, to maps' Eval functions and to
// atmospheres. The context answers lazily; its output record receives the colour, the
// transparency, the index of refraction and the G-buffer id. Light descriptors (LightDesc)
// illuminate a point through the same context.
//
// The order of the 58 virtual operations below is the host's interface; a renderer may add its
// own operations after them (see shared/include/veltra/protocol.h).
#pragma once

#include "host/geom.h"
#include "host/object.h"

class RenderGlobalContext;
class ShadeContext;
class INode;
class Object;
class Texmap;
class Bitmap;

// Material requirement bits (Requirements of materials and maps).
constexpr ULONG MTLREQ_2SIDE = 0x1;
constexpr ULONG MTLREQ_WIRE = 0x2;
constexpr ULONG MTLREQ_WIRE_ABS = 0x4;
constexpr ULONG MTLREQ_TRANSP = 0x8;
constexpr ULONG MTLREQ_UV = 0x10;
constexpr ULONG MTLREQ_FACEMAP = 0x20;
constexpr ULONG MTLREQ_XYZ = 0x40;
constexpr ULONG MTLREQ_OXYZ = 0x80;
constexpr ULONG MTLREQ_BUMPUV = 0x100;
constexpr ULONG MTLREQ_BGCOL = 0x200;
constexpr ULONG MTLREQ_PHONG = 0x400;
constexpr ULONG MTLREQ_AUTOREFLECT = 0x800;
constexpr ULONG MTLREQ_AUTOMIRROR = 0x1000;
constexpr ULONG MTLREQ_NOATMOS = 0x2000;
constexpr ULONG MTLREQ_ADDITIVE_TRANSP = 0x4000;
constexpr ULONG MTLREQ_VIEW_DEP = 0x8000;
constexpr ULONG MTLREQ_UV2 = 0x10000;
constexpr ULONG MTLREQ_BUMPUV2 = 0x20000;
constexpr ULONG MTLREQ_PREPRO = 0x40000;
constexpr ULONG MTLREQ_DONTMERGE_FRAGMENTS = 0x80000;
constexpr ULONG MTLREQ_DISPLACEMAP = 0x100000;
constexpr ULONG MTLREQ_SUPERSAMPLE = 0x200000;

// Shading modes of a context.
constexpr int SCMODE_NORMAL = 0;
constexpr int SCMODE_SHADOW = 1;

// Reference frames of PointTo/PointFrom/VectorTo/VectorFrom.
constexpr int REF_CAMERA = 0;
constexpr int REF_WORLD = 1;
constexpr int REF_OBJECT = 2;

// The output record of a shade call.
class ShadeOutput {
 public:
  ULONG flags = 0;
  Color c;  // colour
  Color t;  // transparency (1 = fully transparent)
  float ior = 1.0f;
  int gbufId = 0;
  void Reset() {
    flags = 0;
    c.Black();
    t.Black();
    ior = 1.0f;
    gbufId = 0;
  }
};

// A light as the shading sees it: it illuminates a point of a context.
class LightDesc {
 public:
  BOOL affectDiffuse = 1;
  BOOL affectSpecular = 1;
  BOOL ambientOnly = 0;
  virtual ~LightDesc() = default;
  // Deletes the descriptor.
  virtual void DeleteThis() { delete this; }
  // Illuminates the point of sc with surface normal `normal`: the light's colour reaching the
  // point, the unit direction towards the light, N.L and the diffuse coefficient. Answers 0 when
  // the light does not reach the point (outside its cone, in shadow, behind the surface).
  virtual BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir,
                          float& dot_nl, float& diffuseCoef) = 0;
  // The light's position in camera space.
  virtual Point3 LightPosition() { return Point3(0, 0, 0); }
};

class ShadeContext {
 public:
  // Host base data.
  int mode = SCMODE_NORMAL;  // 0 normal, 1 shadow (shading an occluder for transmitted light)
  BOOL doMaps = 1;           // apply texture maps
  BOOL filterMaps = 1;       // filtered map lookups
  BOOL shadow = 1;           // lights cast shadows
  BOOL backFace = 0;         // the point lies on a back face
  int mtlNum = 0;            // sub-material number of the face
  Color ambientLight;        // the scene's ambient light at the point
  int nLights = 0;           // number of lights illuminating the point
  int rayLevel = 0;          // trace depth of the ray that found the point
  int xshadeID = 0;          // shade id
  RenderGlobalContext* globContext = nullptr;
  ShadeOutput out;

  ShadeContext() = default;
  ShadeContext(const ShadeContext&) = default;
  ShadeContext& operator=(const ShadeContext&) = default;
  virtual ~ShadeContext() = default;

  void ResetOutput() { out.Reset(); }

  /*  0 */ virtual Class_ID ClassID() { return Class_ID(0, 0); }
  /*  1 */ virtual BOOL InMtlEditor() = 0;
  /*  2 */ virtual int Antialias() { return 0; }
  /*  3 */ virtual int ProjType() { return 0; }
  /*  4 */ virtual LightDesc* Light(int n) = 0;
  /*  5 */ virtual TimeValue CurTime() = 0;
  /*  6 */ virtual int NodeID() { return -1; }
  /*  7 */ virtual INode* Node() { return nullptr; }
  /*  8 */ virtual Object* GetEvalObject() { return nullptr; }
  /*  9 */ virtual Point3 BarycentricCoords() { return Point3(0, 0, 0); }
  /* 10 */ virtual int FaceNumber() = 0;
  /* 11 */ virtual Point3 Normal() = 0;
  /* 12 */ virtual void SetNormal(Point3 p) {}
  /* 13 */ virtual Point3 OrigNormal() { return Normal(); }
  /* 14 */ virtual Point3 GNormal() = 0;
  /* 15 */ virtual float Curve() { return 0.0f; }
  /* 16 */ virtual Point3 V() = 0;
  /* 17 */ virtual void SetView(Point3 p) = 0;
  /* 18 */ virtual Point3 OrigView() { return V(); }
  /* 19 */ virtual Point3 ReflectVector() = 0;
  /* 20 */ virtual Point3 RefractVector(float ior) = 0;
  /* 21 */ virtual void SetIOR(float ior) {}
  /* 22 */ virtual float GetIOR() { return 1.0f; }
  /* 23 */ virtual Point3 CamPos() = 0;
  /* 24 */ virtual Point3 P() = 0;
  /* 25 */ virtual void DP(Point3& dpdx, Point3& dpdy) {}
  /* 26 */ virtual Point3 DP() = 0;
  /* 27 */ virtual Point3 PObj() = 0;
  /* 28 */ virtual Point3 DPObj() = 0;
  /* 29 */ virtual Box3 ObjectBox() = 0;
  /* 30 */ virtual Point3 PObjRelBox() = 0;
  /* 31 */ virtual Point3 DPObjRelBox() = 0;
  /* 32 */ virtual void ScreenUV(Point2& uv, Point2& duv) = 0;
  /* 33 */ virtual Point2 ScreenCoord() = 0;  // integer raster position as floats
  /* 34 */ virtual Point3 UVW(int channel = 0) = 0;
  /* 35 */ virtual Point3 DUVW(int channel = 0) = 0;
  /* 36 */ virtual void DPdUVW(Point3 dP[3], int channel = 0) = 0;
  /* 37 */ virtual Point3 UVWNormal(int channel = 0) { return Point3(0, 0, 1); }
  /* 38 */ virtual float RayDiam() { return Length(DP()); }
  /* 39 */ virtual float RayConeAngle() { return 0.0f; }
  // The environment map's colour seen along dir (the host's own lookup: the map is evaluated
  // with this context's view turned to dir).
  /* 40 */ virtual AColor EvalEnvironMap(Texmap* map, Point3 dir);
  /* 41 */ virtual void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = 1) = 0;
  /* 42 */ virtual float CamNearRange() { return 0.0f; }
  /* 43 */ virtual float CamFarRange() { return 0.0f; }
  /* 44 */ virtual Point3 PointTo(const Point3& p, int toFrame) = 0;
  /* 45 */ virtual Point3 PointFrom(const Point3& p, int fromFrame) = 0;
  /* 46 */ virtual Point3 VectorTo(const Point3& p, int toFrame) = 0;
  /* 47 */ virtual Point3 VectorFrom(const Point3& p, int fromFrame) = 0;
  /* 48 */ virtual Bitmap* GetBackgroundBitmap() { return nullptr; }
  /* 49 */ virtual AColor EvalGlobalBackground() { return AColor(0, 0, 0, 0); }
  /* 50 */ virtual BOOL GetCache(Bitmap* map, AColor& c) { return 0; }
  /* 51 */ virtual BOOL GetCache(Bitmap* map, float& f) { return 0; }
  /* 52 */ virtual BOOL GetCache(Bitmap* map, Point3& p) { return 0; }
  /* 53 */ virtual void PutCache(Bitmap* map, const AColor& c) {}
  /* 54 */ virtual void PutCache(Bitmap* map, const float f) {}
  /* 55 */ virtual void PutCache(Bitmap* map, const Point3& p) {}
  /* 56 */ virtual void TossCache(Bitmap* map) {}
  /* 57 */ virtual int Execute(int cmd) { return 0; }
};
