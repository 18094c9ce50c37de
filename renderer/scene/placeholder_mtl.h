// The material of a geometry node that has none: the node's wire colour as diffuse colour with
// a fixed grey highlight. Internal to the renderer (no class descriptor, no references, no
// parameters, no panel, never stored); the render instance that creates it owns it and
// recognises it by its class ID when it is destroyed.
//
// Shade is called from every worker thread at once; it reads only its constant fields and the
// given context.
#pragma once

#include "host/mtl.h"

namespace veltra {

constexpr Class_ID PLACEHOLDER_MTL_CLASS_ID(0x10707f49, 0x040f5940);

class PlaceholderMtl : public Mtl {
 public:
  explicit PlaceholderMtl(Color diffuseColour);

  Class_ID ClassID() override { return PLACEHOLDER_MTL_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Mtl"; }
  void DeleteThis() override { delete this; }

  Color GetAmbient(int mtlNum = 0, BOOL backFace = 0) override { return diffuse; }
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = 0) override { return diffuse; }
  Color GetSpecular(int mtlNum = 0, BOOL backFace = 0) override { return specular; }
  float GetShininess(int mtlNum = 0, BOOL backFace = 0) override { return 0.0f; }
  float GetShinStr(int mtlNum = 0, BOOL backFace = 0) override { return 0.0f; }
  float GetXParency(int mtlNum = 0, BOOL backFace = 0) override { return 0.0f; }
  float GetSelfIllum(int mtlNum = 0, BOOL backFace = 0) override { return 0.0f; }
  float WireSize(int mtlNum = 0, BOOL backFace = 0) override { return 1.0f; }
  void SetAmbient(Color c, TimeValue t) override {}
  void SetDiffuse(Color c, TimeValue t) override {}
  void SetSpecular(Color c, TimeValue t) override {}
  void SetShininess(float v, TimeValue t) override {}

  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  Interval DisplacementValidity(TimeValue t) override { return FOREVER; }
  float EvalDisplacement(ShadeContext& sc) override { return 0.0f; }
  MtlParamDlg* CreateParamDlg(HWND hwMtlEdit, MaterialEditor* editor) override { return nullptr; }
  RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                             RefMessage message) override {
    return REF_SUCCEED;
  }
  int NumSubMtls() override { return 0; }
  Mtl* GetSubMtl(int i) override { return nullptr; }

  // Diffuse and Phong-like highlight from the context's lights, plus 0.3 of the ambient light;
  // opaque.
  void Shade(ShadeContext& sc) override;

  const Color diffuse;
  const Color specular{0.5f, 0.5f, 0.5f};
  const float exponent;  // 2^2.5
};

}  // namespace veltra
