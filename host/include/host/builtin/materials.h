// The host's standard material (class (2, 0)) with Constant, Phong, Blinn and Metal shading and
// its twelve map slots, and the multi/sub-object material (class (0x200, 0)).
//
// Scene loaders create a StdMtl, set its public settings and give it maps with SetSubTexmap;
// the raytrace material's converter reads it through the StdMat interface. Shade runs on any
// renderer thread and only reads the material.
#pragma once

#include <cmath>
#include <vector>

#include "host/mtl.h"

// The plain settings of a standard material (copied as a whole by Clone).
struct StdMtlSettings {
  int shading = SHADE_BLINN;  // SHADE_CONST, SHADE_PHONG, SHADE_METAL or SHADE_BLINN
  BOOL soften = 0;            // soften the highlight where the light grazes the surface
  float softenLevel = 0.1f;   // how far the softening reaches (diffuse coefficient 0..1)
  BOOL faceMap = 0, twoSided = 0, wire = 0, wireUnits = 0;
  BOOL falloffOut = 0;  // opacity falloff towards the edges (else towards the centre)
  int transparencyType = TRANSP_FILTER;  // TRANSP_SUBTRACTIVE, TRANSP_ADDITIVE, TRANSP_FILTER
  Color ambient{0.1f, 0.1f, 0.1f}, diffuse{0.5f, 0.5f, 0.5f}, specular{0.9f, 0.9f, 0.9f};
  Color filter{0.5f, 0.5f, 0.5f};
  // Shininess 0..1 (specular exponent 2^(10 x shininess)), strength, self-illumination and
  // opacity 0..1, opacity falloff 0..1.
  float shininess = 0.25f, shinStr = 0.05f, selfIllum = 0.0f, opacity = 1.0f;
  float opacFalloff = 0.0f, wireSize = 1.0f, ior = 1.5f;
  BOOL ambDiffTexLock = 1;  // the diffuse map also colours the ambient
  float bounce = 1.0f, staticFriction = 0.0f, slidingFriction = 0.0f;

  // Per map slot (ID_AM .. ID_DP): switched on, and the amount (bump: any sign; others 0..1).
  struct Slot {
    BOOL on = 0;
    float amount = 1.0f;
  };
  Slot slots[STD_NUM_MAPS];
};

class StdMtl : public StdMat, public StdMtlSettings {
 public:
  StdMtl();
  ~StdMtl() override;
  void GetClassName(CStr& s) override { s = "Standard"; }

  // MtlBase
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override;
  // Every setting to its default; the maps are removed.
  void Reset() override;
  Interval Validity(TimeValue t) override { return FOREVER; }
  int NumSubTexmaps() override { return STD_NUM_MAPS; }
  Texmap* GetSubTexmap(int i) override;
  // Puts m into slot i and switches the slot on (null removes the map and switches it off).
  void SetSubTexmap(int i, Texmap* m) override;
  // Whether slot i has a map and is switched on.
  int SubTexmapOn(int i) override;
  CStr GetSubTexmapSlotName(int i) override;
  int MapSlotType(int i) { return (i == ID_RL || i == ID_RR) ? MAPSLOT_ENVIRON : MAPSLOT_TEXTURE; }

  // Mtl
  Color GetAmbient(int mtlNum = 0, BOOL backFace = 0) override { return ambient; }
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = 0) override { return diffuse; }
  Color GetSpecular(int mtlNum = 0, BOOL backFace = 0) override { return specular; }
  float GetShininess(int mtlNum = 0, BOOL backFace = 0) override { return shininess; }
  float GetShinStr(int mtlNum = 0, BOOL backFace = 0) override { return shinStr; }
  float GetXParency(int mtlNum = 0, BOOL backFace = 0) override;
  float GetSelfIllum(int mtlNum = 0, BOOL backFace = 0) override { return selfIllum; }
  float WireSize(int mtlNum = 0, BOOL backFace = 0) override { return wireSize; }
  void SetAmbient(Color c, TimeValue t) override { ambient = c; }
  void SetDiffuse(Color c, TimeValue t) override { diffuse = c; }
  void SetSpecular(Color c, TimeValue t) override { specular = c; }
  void SetShininess(float v, TimeValue t) override { shininess = v; }
  // Colour and transparency of the point of sc (normal mode), or only the transparency that a
  // shadow ray sees (shadow mode).
  void Shade(ShadeContext& sc) override;
  float EvalDisplacement(ShadeContext& sc) override;
  float GetDynamicsProperty(TimeValue t, int mtlNum, int propID) override;
  void SetDynamicsProperty(TimeValue t, int mtlNum, int propID, float value) override;

  // StdMat
  void SetSoften(BOOL onoff) override { soften = onoff; }
  void SetFaceMap(BOOL onoff) override { faceMap = onoff; }
  void SetTwoSided(BOOL onoff) override { twoSided = onoff; }
  void SetWire(BOOL onoff) override { wire = onoff; }
  void SetWireUnits(BOOL onOff) override { wireUnits = onOff; }
  void SetFalloffOut(BOOL onOff) override { falloffOut = onOff; }
  void SetTransparencyType(int type) override;
  void SetFilter(Color c, TimeValue t) override { filter = c; }
  void SetShinStr(float v, TimeValue t) override { shinStr = v; }
  void SetSelfIllum(float v, TimeValue t) override { selfIllum = v; }
  void SetOpacity(float v, TimeValue t) override { opacity = v; }
  void SetOpacFalloff(float v, TimeValue t) override { opacFalloff = v; }
  void SetWireSize(float s, TimeValue t) override { wireSize = s; }
  void SetIOR(float v, TimeValue t) override { ior = v; }
  void LockAmbDiffTex(BOOL onOff) override { ambDiffTexLock = onOff; }
  void SetShading(int s) override;
  void EnableMap(int i, BOOL onoff) override;
  void SetTexmapAmt(int imap, float amt, TimeValue t) override;
  BOOL GetSoften() override { return soften; }
  BOOL GetFaceMap() override { return faceMap; }
  BOOL GetTwoSided() override { return twoSided; }
  BOOL GetWire() override { return wire; }
  BOOL GetWireUnits() override { return wireUnits; }
  BOOL GetFalloffOut() override { return falloffOut; }
  int GetTransparencyType() override { return transparencyType; }
  int GetShading() override { return shading; }
  Color GetAmbient(TimeValue t) override { return ambient; }
  Color GetDiffuse(TimeValue t) override { return diffuse; }
  Color GetSpecular(TimeValue t) override { return specular; }
  Color GetFilter(TimeValue t) override { return filter; }
  float GetShininess(TimeValue t) override { return shininess; }
  float GetShinStr(TimeValue t) override { return shinStr; }
  float GetSelfIllum(TimeValue t) override { return selfIllum; }
  float GetOpacity(TimeValue t) override { return opacity; }
  float GetOpacFalloff(TimeValue t) override { return opacFalloff; }
  float GetWireSize(TimeValue t) override { return wireSize; }
  float GetIOR(TimeValue t) override { return ior; }
  BOOL GetAmbDiffTexLock() override { return ambDiffTexLock; }
  BOOL MapEnabled(int i) override;
  float GetTexmapAmt(int imap, TimeValue t) override;

  // References: the twelve maps.
  int NumRefs() override { return STD_NUM_MAPS; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  // A copy with copies of the maps.
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

 private:
  // The slot's amount times its map's colour (all four channels).
  AColor SlotColor(int i, ShadeContext& sc);
  float SlotMono(int i, ShadeContext& sc);
  // The transparency colour of opacity o over the diffuse colour d, by transparency type.
  Color TransparencyColor(float o, const Color& d, ShadeContext& sc);
  // The highlight's exponent, 2^(10 x shininess).
  static float Exponent(float shininess);

  Texmap* maps_[STD_NUM_MAPS] = {};
  // Worked out by Update: the exponent of the shininess setting (NaN: none yet).
  float preparedShininess_ = NAN, preparedExponent_ = 1.0f;
};

class MultiMtl : public Mtl {
 public:
  MultiMtl() = default;
  ~MultiMtl() override;
  Class_ID ClassID() override { return MULTI_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Multi/Sub-Object"; }
  // -1: the union over the sub-materials; otherwise the sub-material's of index subMtlNum
  // modulo the count.
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  Color GetAmbient(int mtlNum = 0, BOOL backFace = 0) override;
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = 0) override;
  Color GetSpecular(int mtlNum = 0, BOOL backFace = 0) override;
  float GetShininess(int mtlNum = 0, BOOL backFace = 0) override;
  float GetShinStr(int mtlNum = 0, BOOL backFace = 0) override;
  float GetXParency(int mtlNum = 0, BOOL backFace = 0) override;
  float WireSize(int mtlNum = 0, BOOL backFace = 0) override;
  void SetAmbient(Color c, TimeValue t) override {}
  void SetDiffuse(Color c, TimeValue t) override {}
  void SetSpecular(Color c, TimeValue t) override {}
  void SetShininess(float v, TimeValue t) override {}
  // Shades with the sub-material of the face's material id (sc.mtlNum), modulo the count; an
  // empty slot (or no sub-material at all) shades opaque black.
  void Shade(ShadeContext& sc) override;
  int NumSubMtls() override { return int(subs.size()); }
  Mtl* GetSubMtl(int i) override;
  void SetSubMtl(int i, Mtl* m) override;
  // Resizes the slot list (0..1000 slots); removed slots release their materials.
  void SetNumSubMtls(int n);
  int NumRefs() override { return int(subs.size()); }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  // The sub-materials (references); set them with SetSubMtl.
  std::vector<Mtl*> subs;

 private:
  // The sub-material for a material id (modulo the count), or null.
  Mtl* Pick(int mtlNum);
};
