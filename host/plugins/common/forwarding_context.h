// A shade context that answers every query from another context. Built-ins that evaluate a map
// under coordinates of their own (a light's projector map) derive from it and override only the
// queries they change; everything else, including the output record's destination, stays the
// inner context's.
#pragma once

#include "host/shade.h"

namespace veltra {

// Passes calls on to inner_ at the time they are made, so a change in the inner context's answers
// shows here at once. The base data differs: it is copied when this object is built, and a later
// change to it on one side does not reach the other. A subclass's overrides work for callers that
// hold the wrapper, while code running inside the inner context still gets the inner context's own
// answers.
class ForwardingShadeContext : public ShadeContext {
 public:
  // Copies the inner context's base data (mode, maps and shadow switches, sub-material, ...).
  explicit ForwardingShadeContext(ShadeContext& inner) : ShadeContext(inner), inner_(inner) {}

  // Answers the inner context's id, so the id alone does not tell a wrapper from the context it
  // wraps.
  Class_ID ClassID() override { return inner_.ClassID(); }
  BOOL InMtlEditor() override { return inner_.InMtlEditor(); }
  int Antialias() override { return inner_.Antialias(); }
  int ProjType() override { return inner_.ProjType(); }
  LightDesc* Light(int n) override { return inner_.Light(n); }
  TimeValue CurTime() override { return inner_.CurTime(); }
  int NodeID() override { return inner_.NodeID(); }
  INode* Node() override { return inner_.Node(); }
  Object* GetEvalObject() override { return inner_.GetEvalObject(); }
  Point3 BarycentricCoords() override { return inner_.BarycentricCoords(); }
  int FaceNumber() override { return inner_.FaceNumber(); }
  Point3 Normal() override { return inner_.Normal(); }
  // The new normal goes to the inner context, not to a copy kept here, so it is not undone when
  // this object goes away. SetView and SetIOR work the same way.
  void SetNormal(Point3 p) override { inner_.SetNormal(p); }
  Point3 OrigNormal() override { return inner_.OrigNormal(); }
  Point3 GNormal() override { return inner_.GNormal(); }
  float Curve() override { return inner_.Curve(); }
  Point3 V() override { return inner_.V(); }
  void SetView(Point3 p) override { inner_.SetView(p); }
  Point3 OrigView() override { return inner_.OrigView(); }
  Point3 ReflectVector() override { return inner_.ReflectVector(); }
  Point3 RefractVector(float ior) override { return inner_.RefractVector(ior); }
  void SetIOR(float ior) override { inner_.SetIOR(ior); }
  float GetIOR() override { return inner_.GetIOR(); }
  Point3 CamPos() override { return inner_.CamPos(); }
  Point3 P() override { return inner_.P(); }
  // Both DP overloads are overridden, since declaring just one here would hide the other from
  // callers that use this type.
  void DP(Point3& dpdx, Point3& dpdy) override { inner_.DP(dpdx, dpdy); }
  Point3 DP() override { return inner_.DP(); }
  Point3 PObj() override { return inner_.PObj(); }
  Point3 DPObj() override { return inner_.DPObj(); }
  Box3 ObjectBox() override { return inner_.ObjectBox(); }
  Point3 PObjRelBox() override { return inner_.PObjRelBox(); }
  Point3 DPObjRelBox() override { return inner_.DPObjRelBox(); }
  void ScreenUV(Point2& uv, Point2& duv) override { inner_.ScreenUV(uv, duv); }
  Point2 ScreenCoord() override { return inner_.ScreenCoord(); }
  Point3 UVW(int channel) override { return inner_.UVW(channel); }
  Point3 DUVW(int channel) override { return inner_.DUVW(channel); }
  // The inner context cannot see a subclass's UVW or DUVW, so a subclass that needs derivatives to
  // match its own coordinates must override this too.
  void DPdUVW(Point3 dP[3], int channel) override { inner_.DPdUVW(dP, channel); }
  Point3 UVWNormal(int channel) override { return inner_.UVWNormal(channel); }
  float RayDiam() override { return inner_.RayDiam(); }
  float RayConeAngle() override { return inner_.RayConeAngle(); }
  // The inner context evaluates the map, so a subclass's overrides play no part in the lookup.
  AColor EvalEnvironMap(Texmap* map, Point3 dir) override {
    return inner_.EvalEnvironMap(map, dir);
  }
  void GetBGColor(Color& bg, Color& transp, BOOL fogBG) override {
    inner_.GetBGColor(bg, transp, fogBG);
  }
  float CamNearRange() override { return inner_.CamNearRange(); }
  float CamFarRange() override { return inner_.CamFarRange(); }
  Point3 PointTo(const Point3& p, int f) override { return inner_.PointTo(p, f); }
  Point3 PointFrom(const Point3& p, int f) override { return inner_.PointFrom(p, f); }
  Point3 VectorTo(const Point3& p, int f) override { return inner_.VectorTo(p, f); }
  Point3 VectorFrom(const Point3& p, int f) override { return inner_.VectorFrom(p, f); }
  Bitmap* GetBackgroundBitmap() override { return inner_.GetBackgroundBitmap(); }
  AColor EvalGlobalBackground() override { return inner_.EvalGlobalBackground(); }
  // Lookups, stores and TossCache all go to the inner context, so a value put through this object
  // does not land in a separate cache.
  BOOL GetCache(Bitmap* map, AColor& c) override { return inner_.GetCache(map, c); }
  BOOL GetCache(Bitmap* map, float& f) override { return inner_.GetCache(map, f); }
  BOOL GetCache(Bitmap* map, Point3& p) override { return inner_.GetCache(map, p); }
  void PutCache(Bitmap* map, const AColor& c) override { inner_.PutCache(map, c); }
  void PutCache(Bitmap* map, const float f) override { inner_.PutCache(map, f); }
  void PutCache(Bitmap* map, const Point3& p) override { inner_.PutCache(map, p); }
  void TossCache(Bitmap* map) override { inner_.TossCache(map); }
  int Execute(int cmd) override { return inner_.Execute(cmd); }

 protected:
  // Not owned: the inner context must outlive this object. ProjectorContext in gen_light_desc.cpp
  // meets this by living on the stack for a single map evaluation.
  ShadeContext& inner_;
};

}  // namespace veltra
