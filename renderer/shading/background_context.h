// The background context: the minimal shade context through which the environment map and the
// atmosphere are evaluated where no surface is hit (the background of a pixel, a ray that leaves
// the scene, an atmosphere segment). It answers from the renderer's frame data only and has just
// the host's 58 operations; it is handed to texture maps and atmospheres, never to a material.
//
// Lives on the stack of one shading call of one worker thread. Every user sets the raster
// position first (setRaster, which also sets V) and may then set V (SetView) and the point.
#pragma once

#include "host/render.h"
#include "host/shade.h"

namespace veltra {

class RenderContext;

class BackgroundContext : public ShadeContext {
 public:
  // Mode 0 with the frame's switches: apply maps = mapping, filter maps = filterMaps, shadows =
  // shadows, ray level 0, the render context as global context.
  explicit BackgroundContext(RenderContext* rc);

  // Stores the raster position (x, y) (integer and relative to the raster centre) and sets V:
  // (0, 0, -1) for a parallel projection, else the direction to the camera-space point
  // ((x - xc) z / xscale, (y - yc) z / yscale, z) with z = -1e10.
  void setRaster(float x, float y);
  // The point of the context (CamPos): the ray origin or the start of an atmosphere segment.
  void setPoint(const Point3& p) { point = p; }

  /*  0 */ Class_ID ClassID() override { return Class_ID(0, 0); }
  /*  1 */ BOOL InMtlEditor() override { return 0; }
  /*  2 */ int Antialias() override { return 0; }
  /*  3 */ int ProjType() override;
  /*  4 */ LightDesc* Light(int n) override { return nullptr; }
  /*  5 */ TimeValue CurTime() override;
  /*  6 */ int NodeID() override { return 0; }
  /*  7 */ INode* Node() override { return nullptr; }
  /*  8 */ Object* GetEvalObject() override { return nullptr; }
  /*  9 */ Point3 BarycentricCoords() override { return Point3(0, 0, 0); }
  /* 10 */ int FaceNumber() override { return 0; }
  /* 11 */ Point3 Normal() override { return -view; }
  /* 12 */ void SetNormal(Point3 p) override {}
  /* 13 */ Point3 OrigNormal() override { return -view; }
  /* 14 */ Point3 GNormal() override { return -view; }
  /* 15 */ float Curve() override;
  /* 16 */ Point3 V() override { return view; }
  /* 17 */ void SetView(Point3 p) override { view = p; }
  /* 18 */ Point3 OrigView() override { return view; }
  /* 19 */ Point3 ReflectVector() override { return Point3(0, 0, 0); }
  /* 20 */ Point3 RefractVector(float ior) override { return Point3(0, 0, 0); }
  /* 21 */ void SetIOR(float ior) override {}
  /* 22 */ float GetIOR() override { return 1.0f; }
  /* 23 */ Point3 CamPos() override { return point; }
  /* 24 */ Point3 P() override { return view * 100.0f; }
  /* 25 */ void DP(Point3& dpdx, Point3& dpdy) override {}
  /* 26 */ Point3 DP() override { return Point3(0, 0, 0); }
  /* 27 */ Point3 PObj() override;
  /* 28 */ Point3 DPObj() override { return Point3(0, 0, 0); }
  /* 29 */ Box3 ObjectBox() override { return Box3(); }
  /* 30 */ Point3 PObjRelBox() override { return PObj(); }
  /* 31 */ Point3 DPObjRelBox() override { return Point3(0, 0, 0); }
  /* 32 */ void ScreenUV(Point2& uv, Point2& duv) override;
  /* 33 */ Point2 ScreenCoord() override { return Point2(float(ix), float(iy)); }
  /* 34 */ Point3 UVW(int channel = 0) override { return view * 100.0f; }
  /* 35 */ Point3 DUVW(int channel = 0) override { return Point3(0, 0, 0); }
  /* 36 */ void DPdUVW(Point3 dP[3], int channel = 0) override {}
  /* 37 */ Point3 UVWNormal(int channel = 0) override { return Point3(0, 0, 1); }
  /* 38 */ float RayDiam() override { return 0.0f; }
  /* 39 */ float RayConeAngle() override { return 0.0f; }
  // V is turned to dir for the lookup and restored afterwards.
  /* 40 */ AColor EvalEnvironMap(Texmap* map, Point3 dir) override;
  /* 41 */ void GetBGColor(Color& bgcol, Color& transp, BOOL fogBG = 1) override {}
  /* 42 */ float CamNearRange() override;
  /* 43 */ float CamFarRange() override;
  /* 44 */ Point3 PointTo(const Point3& p, int toFrame) override;
  /* 45 */ Point3 PointFrom(const Point3& p, int fromFrame) override;
  /* 46 */ Point3 VectorTo(const Point3& p, int toFrame) override;
  /* 47 */ Point3 VectorFrom(const Point3& p, int fromFrame) override;

  // Fields after the host base data.
  Point3 view{0, 0, -1};  // V (camera space, unit)
  Point3 point;           // set by the user: ray origin or segment start
  RenderContext* rc = nullptr;
  int ix = 0, iy = 0;              // integer raster position
  float relX = 0.0f, relY = 0.0f;  // raster position relative to the raster centre
};

}  // namespace veltra
