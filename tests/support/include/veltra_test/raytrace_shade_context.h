// Test doubles for the raytrace material: a shade context that answers the host's operations from
// plain fields and records every use of the renderer's extension, lights with fixed answers, and
// a texture map with fixed colour, mono value and normal perturbation.
#pragma once

#include <deque>
#include <vector>

#include "host/mtl.h"
#include "veltra/protocol.h"

namespace veltra::material::test {

// A light that answers Illuminate with its fields (N.L from the normal it is given).
class FakeLight : public LightDesc {
 public:
  FakeLight(Color c, Point3 towardsLight, bool reaches = true)
      : color(c), dir(Normalize(towardsLight)), illuminates(reaches) {}
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& c, Point3& d, float& dotNl,
                  float& diffuseCoef) override;

  Color color;
  Point3 dir;  // unit direction towards the light
  bool illuminates;
  float diffuseCoef = -1.0f;  // < 0: use N.L
};

class FakeShadeContext : public RaytraceShadeContext {
 public:
  FakeShadeContext();

  // Adds a light; the context's light count follows.
  FakeLight& AddLight(Color c, Point3 towardsLight, bool reaches = true);

  BOOL InMtlEditor() override { return 0; }
  LightDesc* Light(int n) override;
  TimeValue CurTime() override { return time; }
  int FaceNumber() override { return 0; }
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 p) override;
  Point3 GNormal() override { return faceNormal; }
  Point3 V() override { return view; }
  void SetView(Point3 p) override { view = p; }
  Point3 ReflectVector() override;
  Point3 RefractVector(float ior) override;
  void SetIOR(float ior) override { iorSet = ior; }
  Point3 CamPos() override { return Point3(0, 0, 0); }
  Point3 P() override { return point; }
  Point3 DP() override { return Point3(0, 0, 0); }
  Point3 PObj() override { return point; }
  Point3 DPObj() override { return Point3(0, 0, 0); }
  Box3 ObjectBox() override { return Box3(); }
  Point3 PObjRelBox() override { return point; }
  Point3 DPObjRelBox() override { return Point3(0, 0, 0); }
  void ScreenUV(Point2& uv, Point2& duv) override;
  Point2 ScreenCoord() override { return raster; }
  Point3 UVW(int) override { return Point3(0, 0, 0); }
  Point3 DUVW(int) override { return Point3(0, 0, 0); }
  void DPdUVW(Point3 dP[3], int) override;
  void GetBGColor(Color& bg, Color& transp, BOOL) override;
  Point3 PointTo(const Point3& p, int) override { return p; }
  Point3 PointFrom(const Point3& p, int) override { return p; }
  Point3 VectorTo(const Point3& p, int) override { return p; }
  Point3 VectorFrom(const Point3& p, int) override { return p; }
  void TossCache(Bitmap*) override { ++tossCacheCalls; }

  // The renderer's extension: answers from the fields below and records each call.
  int TraceRefraction(TraceRecord& ray, Color& colour, float weight, float ior, float factor,
                      int* id) override;
  int TraceReflection(TraceRecord& ray, Color& colour, float weight, int flag, float factor,
                      int* id) override;
  int SampleIndex() override;
  int SamplesPerAxis() override;
  float RayDistance() override;

  // Inputs.
  Point3 normal{0, 0, 1};
  Point3 faceNormal{0, 0, 1};
  Point3 view{0, 0, -1};
  Point3 point{0, 0, -10};
  Point2 raster{10, 20};
  TimeValue time = 0;
  int sampleIndex = 0;
  int samplesPerAxis = 1;
  float rayDistance = 1.0f;
  Color refractionSees{0, 0, 0};  // what a traced refraction returns
  Color reflectionSees{0, 0, 0};
  int refractionHitId = 0, reflectionHitId = 0;

  // Records.
  struct Trace {
    bool reflection;
    Point3 normal;
    float weight;
    float iorOrFlag;  // index of refraction, or the internal-reflection flag
    float factor;
  };
  std::vector<Trace> traces;
  int extensionCalls = 0;  // every call of the five extension operations
  int tossCacheCalls = 0;
  float iorSet = 0.0f;
  std::vector<Point3> normalsSet;

 private:
  std::deque<FakeLight> lights_;
};

// A texture map with fixed answers.
class FakeTexmap : public Texmap {
 public:
  explicit FakeTexmap(AColor c = AColor(1, 1, 1, 1)) : color(c) {}
  Class_ID ClassID() override { return Class_ID(0x7e570001, 0); }
  void GetClassName(CStr& s) override { s = "Fake Map"; }
  AColor EvalColor(ShadeContext&) override {
    ++evals;
    return color;
  }
  float EvalMono(ShadeContext& sc) override { return mono >= 0.0f ? mono : Texmap::EvalMono(sc); }
  Point3 EvalNormalPerturb(ShadeContext&) override { return perturb; }
  BOOL HandleOwnViewPerturb() override { return ownView; }
  ULONG Requirements(int) override { return requirements; }
  void Update(TimeValue, Interval&) override { ++updates; }
  void Reset() override {}
  Interval Validity(TimeValue) override { return validity; }
  ReferenceTarget* Clone() override { return new FakeTexmap(*this); }

  AColor color;
  float mono = -1.0f;  // < 0: the intensity of the colour
  Point3 perturb;
  BOOL ownView = 0;
  ULONG requirements = 0;
  Interval validity = FOREVER;
  int evals = 0;
  int updates = 0;
};

}  // namespace veltra::material::test
