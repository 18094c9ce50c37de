// Materials, texture maps and atmospheres of the host.
//
// MtlBase is what materials and maps share: a name, requirements, update for a time, sub-maps,
// render notifications, auxiliary files and map loading. Mtl adds the standard shading values,
// sub-materials and Shade; Texmap adds colour, mono and normal-perturbation evaluation through a
// shade context. StdMat is the standard-material interface (setters and getters of the standard
// shading values) that the host's standard material and the raytrace material both implement.
// MtlBaseLib is a plain list of materials and maps (no references). Atmospheric shades a segment
// of a ray through a shade context.
#pragma once

#include <string>
#include <vector>

#include "host/object.h"
#include "host/shade.h"

class RenderMapsContext;
class RenderGlobalContext;

// ---------------------------------------------------------------------------------------------

class MaterialEditor;  // host/ui.h
class MtlParamDlg;     // host/ui.h

class MtlBase : public ReferenceTarget {
 public:
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& n) { name_ = n; }
  // "Name (Class)" as the host shows it.
  virtual CStr GetFullName();

  // Requirement bits (MTLREQ_*) for sub-material subMtlNum (-1 for all).
  virtual ULONG Requirements(int subMtlNum) { return 0; }
  // The object's own requirements, without its sub-maps'.
  virtual ULONG LocalRequirements(int subMtlNum) { return Requirements(subMtlNum); }
  // Brings cached values up to date for t and narrows valid.
  virtual void Update(TimeValue t, Interval& valid) = 0;
  virtual void Reset() = 0;
  virtual Interval Validity(TimeValue t) = 0;

  // Sub-maps.
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int i) { return nullptr; }
  virtual void SetSubTexmap(int i, Texmap* m) {}
  // Whether sub-map i is active (present and switched on).
  virtual int SubTexmapOn(int i) { return 1; }
  virtual CStr GetSubTexmapSlotName(int i) { return CStr(); }

  // Loads the files the object needs for t (bitmaps). Returns 1.
  virtual int LoadMapFiles(TimeValue t) { return 1; }
  // Renders pictures the object needs before the frame (mirror and reflect/refract maps).
  virtual int BuildMaps(TimeValue t, RenderMapsContext& rmc) { return 1; }

  // The G-buffer (effects) id of the material or map.
  int GetGBufID() const { return gbufID_; }
  void SetGBufID(int id) { gbufID_ = id; }

  // Storage of the base data (name, G-buffer id) as chunk payload.
  int SaveBase(ISave* isave);
  int LoadBase(ILoad* iload);

  // The editor panel on the material editor's rollup window (host/ui.h); null when the material or
  // map has none. The editor deletes the panel when it shows another material.
  virtual MtlParamDlg* CreateParamDlg(HWND hwMtlEdit, MaterialEditor* editor) { return nullptr; }

 private:
  std::string name_;
  int gbufID_ = 0;
};

class Texmap;

class Mtl : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }

  virtual Color GetAmbient(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual Color GetSpecular(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual float GetShininess(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual float GetShinStr(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual float GetXParency(int mtlNum = 0, BOOL backFace = 0) = 0;
  virtual float GetSelfIllum(int mtlNum = 0, BOOL backFace = 0) { return 0.0f; }
  virtual float WireSize(int mtlNum = 0, BOOL backFace = 0) { return 1.0f; }
  virtual void SetAmbient(Color c, TimeValue t) = 0;
  virtual void SetDiffuse(Color c, TimeValue t) = 0;
  virtual void SetSpecular(Color c, TimeValue t) = 0;
  virtual void SetShininess(float v, TimeValue t) = 0;

  // Computes the colour and transparency of the point of sc into sc.out.
  virtual void Shade(ShadeContext& sc) = 0;

  virtual int NumSubMtls() { return 0; }
  virtual Mtl* GetSubMtl(int i) { return nullptr; }
  virtual void SetSubMtl(int i, Mtl* m) {}
  virtual CStr GetSubMtlSlotName(int i) { return CStr(); }

  // Displacement of the point (displacement mapping) and its validity.
  virtual float EvalDisplacement(ShadeContext& sc) { return 0.0f; }
  virtual Interval DisplacementValidity(TimeValue t) { return FOREVER; }

  // Dynamics properties (bounce, static friction, sliding friction = ids 1, 2, 3).
  virtual float GetDynamicsProperty(TimeValue t, int mtlNum, int propID) { return 0.0f; }
  virtual void SetDynamicsProperty(TimeValue t, int mtlNum, int propID, float value) {}
};

// Map-slot kinds.
constexpr int MAPSLOT_TEXTURE = 0;
constexpr int MAPSLOT_ENVIRON = 1;

class Texmap : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual AColor EvalColor(ShadeContext& sc) = 0;
  virtual float EvalMono(ShadeContext& sc);  // intensity of EvalColor by default
  // The normal perturbation of the map at the point (bump mapping), in camera space.
  virtual Point3 EvalNormalPerturb(ShadeContext& sc) { return Point3(0, 0, 0); }
  // Maps that do their own view-dependent lookup (reflect/refract maps) answer 1.
  virtual BOOL HandleOwnViewPerturb() { return 0; }
  // The colour such a map shows in a material's reflection slot (refraction 0) or refraction
  // slot (refraction 1); EvalColor unless the map tells the two apart.
  virtual AColor EvalViewColor(ShadeContext& sc, BOOL refraction) { return EvalColor(sc); }
  virtual int MapSlotType(int i) { return MAPSLOT_TEXTURE; }
};

// Standard-material interface: the setters and getters of the standard shading values. The
// host's standard material and the raytrace material implement it.
constexpr int SHADE_CONST = 0;
constexpr int SHADE_PHONG = 1;
constexpr int SHADE_METAL = 2;
constexpr int SHADE_BLINN = 3;

constexpr int TRANSP_SUBTRACTIVE = 0;
constexpr int TRANSP_ADDITIVE = 1;
constexpr int TRANSP_FILTER = 2;

// Map slots of the standard material.
constexpr int ID_AM = 0;   // ambient
constexpr int ID_DI = 1;   // diffuse
constexpr int ID_SP = 2;   // specular
constexpr int ID_SH = 3;   // shininess
constexpr int ID_SS = 4;   // shininess strength
constexpr int ID_SI = 5;   // self-illumination
constexpr int ID_OP = 6;   // opacity
constexpr int ID_FI = 7;   // filter colour
constexpr int ID_BU = 8;   // bump
constexpr int ID_RL = 9;   // reflection
constexpr int ID_RR = 10;  // refraction
constexpr int ID_DP = 11;  // displacement
constexpr int STD_NUM_MAPS = 12;

class StdMat : public Mtl {
 public:
  Class_ID ClassID() override { return DMTL_CLASS_ID; }

  virtual void SetSoften(BOOL onoff) = 0;
  virtual void SetFaceMap(BOOL onoff) = 0;
  virtual void SetTwoSided(BOOL onoff) = 0;
  virtual void SetWire(BOOL onoff) = 0;
  virtual void SetWireUnits(BOOL onOff) = 0;
  virtual void SetFalloffOut(BOOL onOff) = 0;
  virtual void SetTransparencyType(int type) = 0;
  virtual void SetFilter(Color c, TimeValue t) = 0;
  virtual void SetShinStr(float v, TimeValue t) = 0;
  virtual void SetSelfIllum(float v, TimeValue t) = 0;
  virtual void SetOpacity(float v, TimeValue t) = 0;
  virtual void SetOpacFalloff(float v, TimeValue t) = 0;
  virtual void SetWireSize(float s, TimeValue t) = 0;
  virtual void SetIOR(float v, TimeValue t) = 0;
  virtual void LockAmbDiffTex(BOOL onOff) = 0;
  virtual void SetShading(int s) = 0;
  virtual void EnableMap(int i, BOOL onoff) = 0;
  virtual void SetTexmapAmt(int imap, float amt, TimeValue t) = 0;

  virtual BOOL GetSoften() = 0;
  virtual BOOL GetFaceMap() = 0;
  virtual BOOL GetTwoSided() = 0;
  virtual BOOL GetWire() = 0;
  virtual BOOL GetWireUnits() = 0;
  virtual BOOL GetFalloffOut() = 0;
  virtual int GetTransparencyType() = 0;
  virtual int GetShading() = 0;
  virtual Color GetAmbient(TimeValue t) = 0;
  virtual Color GetDiffuse(TimeValue t) = 0;
  virtual Color GetSpecular(TimeValue t) = 0;
  virtual Color GetFilter(TimeValue t) = 0;
  virtual float GetShininess(TimeValue t) = 0;
  virtual float GetShinStr(TimeValue t) = 0;
  virtual float GetSelfIllum(TimeValue t) = 0;
  virtual float GetOpacity(TimeValue t) = 0;
  virtual float GetOpacFalloff(TimeValue t) = 0;
  virtual float GetWireSize(TimeValue t) = 0;
  virtual float GetIOR(TimeValue t) = 0;
  virtual BOOL GetAmbDiffTexLock() = 0;
  virtual BOOL MapEnabled(int i) = 0;
  virtual float GetTexmapAmt(int imap, TimeValue t) = 0;

  using Mtl::GetAmbient;
  using Mtl::GetDiffuse;
  using Mtl::GetSelfIllum;
  using Mtl::GetShininess;
  using Mtl::GetShinStr;
  using Mtl::GetSpecular;
};

// ---------------------------------------------------------------------------------------------
// MtlBaseLib: a list of materials and maps. Adding an object already in the list does nothing.
// The list holds no references; it never deletes what it lists.

class MtlBaseLib {
 public:
  int AddMtl(MtlBase* m);  // index of m in the list
  int FindMtl(MtlBase* m) const;
  void Remove(MtlBase* m);
  void Empty() { list_.clear(); }
  int Count() const { return int(list_.size()); }
  MtlBase* operator[](int i) const {
    assert1(i >= 0 && i < Count());
    return list_[size_t(i)];
  }

 private:
  std::vector<MtlBase*> list_;
};

// ---------------------------------------------------------------------------------------------
// Atmospheres (fog and the like).

class Atmospheric : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return ATMOSPHERIC_CLASS_ID; }
  // Brings the atmosphere up to date for t.
  virtual void Update(TimeValue t, Interval& valid) = 0;
  // Attenuates and colours what is seen along the segment from p0 to p1: color and trans are
  // the light arriving from p1 and the transparency so far on entry, and are updated. isBG is set
  // when the segment runs to the background.
  virtual void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color,
                     Color& trans, BOOL isBG = 0) = 0;
};
