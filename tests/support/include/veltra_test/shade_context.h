// A shade context for tests of materials, maps, lights and atmospherics: every answer is a public
// field the test sets (camera space throughout), plus small lights and maps with known answers.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/mtl.h"
#include "host/shade.h"

namespace veltra::test {

class TestShadeContext : public ShadeContext {
 public:
  TestShadeContext();

  // The point and its surroundings (camera space unless stated).
  Point3 p{0, 0, -100};
  Point3 normal{0, 0, 1};  // the current shading normal (SetNormal writes it)
  Point3 faceNormal{0, 0, 1};
  Point3 view{0, 0, -1};   // unit direction from the eye to the point (SetView writes it)
  Point3 uvw[2], duvw[2];  // texture coordinates and footprints of channels 0 and 1
  Point3 bumpBasis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // DPdUVW
  Point3 pobj, dpobj;
  Box3 objBox;
  Matrix3 camToWorld;  // REF_WORLD frame of PointTo/VectorTo
  Matrix3 camToObj;    // REF_OBJECT frame
  Point2 screenUV{0.5f, 0.5f}, screenDUV{0, 0};
  Point2 screenCoord{0, 0};
  float nearRange = 0.0f, farRange = 1000.0f;
  float rayDiam = 0.0f;
  Color background;
  TimeValue time = 0;
  int face = 0;
  float iorSet = 1.0f;
  std::vector<LightDesc*> lights;  // not owned

  void AddLight(LightDesc* l) {
    lights.push_back(l);
    nLights = int(lights.size());
  }
  void SetLights(std::vector<LightDesc*> l) {
    lights = std::move(l);
    nLights = int(lights.size());
  }
  // Counts of calls a test may want to see.
  int setNormalCalls = 0;

  BOOL InMtlEditor() override { return 0; }
  LightDesc* Light(int n) override {
    return n >= 0 && n < int(lights.size()) ? lights[size_t(n)] : nullptr;
  }
  TimeValue CurTime() override { return time; }
  int FaceNumber() override { return face; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override {
    normal = n;
    ++setNormalCalls;
  }
  Point3 GNormal() override { return faceNormal; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 ReflectVector() override;
  Point3 RefractVector(float ior) override;
  void SetIOR(float ior) override { iorSet = ior; }
  float GetIOR() override { return iorSet; }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 P() override { return p; }
  Point3 DP() override { return Point3(rayDiam, rayDiam, rayDiam); }
  float RayDiam() override { return rayDiam; }
  Point3 PObj() override { return pobj; }
  Point3 DPObj() override { return dpobj; }
  Box3 ObjectBox() override { return objBox; }
  Point3 PObjRelBox() override { return pobj; }
  Point3 DPObjRelBox() override { return dpobj; }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = screenUV;
    duv = screenDUV;
  }
  Point2 ScreenCoord() override { return screenCoord; }
  Point3 UVW(int ch) override { return uvw[ch == 1 ? 1 : 0]; }
  Point3 DUVW(int ch) override { return duvw[ch == 1 ? 1 : 0]; }
  void DPdUVW(Point3 dP[3], int ch) override {
    for (int i = 0; i < 3; ++i) dP[i] = bumpBasis[i];
  }
  void GetBGColor(Color& bg, Color& transp, BOOL fogBG) override {
    bg = background;
    transp = Color(1, 1, 1);
  }
  float CamNearRange() override { return nearRange; }
  float CamFarRange() override { return farRange; }
  Point3 PointTo(const Point3& q, int frame) override;
  Point3 PointFrom(const Point3& q, int frame) override;
  Point3 VectorTo(const Point3& q, int frame) override;
  Point3 VectorFrom(const Point3& q, int frame) override;
};

// A light from a fixed camera-space direction with a fixed colour, lighting every point whose
// normal faces it.
class DirectionLight : public LightDesc {
 public:
  DirectionLight(Point3 towardsLight, Color c) : dir_(Normalize(towardsLight)), color_(c) {}
  BOOL Illuminate(ShadeContext& sc, Point3& n, Color& color, Point3& dir, float& dot,
                  float& diffCoef) override {
    dir = dir_;
    dot = diffCoef = n % dir_;
    color = color_;
    return dot > 0.0f;
  }

 private:
  Point3 dir_;
  Color color_;
};

// A map with fixed answers: colour, mono value, normal perturbation.
class ConstantMap : public Texmap {
 public:
  explicit ConstantMap(AColor c, Point3 perturb = Point3()) : color(c), perturb(perturb) {}
  AColor EvalColor(ShadeContext&) override { return color; }
  Point3 EvalNormalPerturb(ShadeContext&) override { return perturb; }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ULONG Requirements(int) override { return requirements; }
  AColor color;
  Point3 perturb;
  ULONG requirements = 0;
};

// A map whose colour is the absolute components of the view direction it is evaluated with
// (what an environment lookup along a direction sees), alpha 1.
class ViewDirectionMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext& sc) override {
    Point3 v = sc.V();
    return AColor(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), 1.0f);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
};

// A map whose colour is its texture coordinates of channel 0 (u, v, w), alpha 1.
class UVWMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext& sc) override {
    Point3 t = sc.UVW(0);
    return AColor(t.x, t.y, t.z, 1.0f);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
};

void ExpectColorNear(const Color& a, const Color& b, float eps, const std::string& what);

}  // namespace veltra::test
