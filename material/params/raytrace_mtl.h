// RaytraceMtl: the raytrace material ("Veltra"), a standard host material extended by raytraced
// reflection and refraction.
//
// The host creates it through its class descriptor (reset to the defaults, or empty for loading),
// edits it through the standard-material interface StdMat and the setters below, updates it for
// a time (Update) on its main thread, and shades with it (Shade) on any number of render threads.
// The raytrace renderer recognises it by its class name, tells it through RenderBegin that it is
// rendering, asks it which of reflection and refraction it traces, and offers it the shade-context
// extension of veltra/protocol.h.
//
// What it holds: reference 0 the parameter block (37 parameters, params/param_table.h),
// reference 1 the map container (RaytraceMtlMaps), the option bits `flags`, the shading type and
// its Shader, the reflection-dimming switch, `mtlIdFlags`, a cache of the parameter values at the
// last update time with its validity interval, and the blurry-jitter cache.
//
// Threads: everything except Shade, EvalDisplacement and the const getters of the cache runs on
// the host's main thread. While render threads shade, the material changes nothing but its
// blurry-jitter cache (shading/blurry_jitter.h), which is safe for concurrent use.
#pragma once

#include <atomic>
#include <memory>

#include "host/mtl.h"
#include "host/paramblock.h"
#include "host/render.h"
#include "params/mtl_flags.h"
#include "params/param_table.h"
#include "params/raytrace_mtl_maps.h"
#include "shading/blurry_jitter.h"

namespace veltra::material {

class Shader;
class MtlParameterNames;

constexpr Class_ID RAYTRACE_MTL_CLASS_ID(0x1ECDE349, 0x043AB210);
// The material's file version (chunk 0x5300); files below it are converted after loading.
constexpr int MTL_FILE_VERSION = 3;

// What the material tells its open editor panel (panels/raytrace_mtl_panel.h).
class MtlPanelLink {
 public:
  virtual ~MtlPanelLink() = default;
  // Parameter `index` changed; -1 for anything else (option bits, shading, maps).
  virtual void ParamChanged(int index) = 0;
  // The material is going away; the panel lets go of it.
  virtual void MtlDeleted() = 0;
};

// Parameter values at the cached time. All zero before the first fill.
struct ParamCache {
  float v[NUM_PARAMS][3] = {};  // colours use all three, the others the first
  float phongExp = 0.0f;        // specular exponent 2^(10 x shininess)

  float Val(int i) const { return v[i][0]; }
  Color Col(int i) const { return Color(v[i][0], v[i][1], v[i][2]); }
};

class RaytraceMtl : public StdMat {
 public:
  // A new material: reset to the defaults, or left empty (no parameter block or maps) when it is
  // created for loading.
  explicit RaytraceMtl(BOOL loading = 0);
  ~RaytraceMtl() override;

  // --- Animatable
  Class_ID ClassID() override { return RAYTRACE_MTL_CLASS_ID; }
  void GetClassName(CStr& s) override;
  // Sub-animatable 0 the parameter block ("Parameters"), 1 the maps ("Maps").
  int NumSubs() override { return 2; }
  Animatable* SubAnim(int i) override;
  CStr SubAnimName(int i) override;
  // The renderer handshake (protocol/render_protocol.cpp): RenderBegin sets the library's
  // raytracerActive when the current renderer is ours and flags is the raytrace value;
  // RenderEnd clears it. Both answer 0.
  int RenderBegin(TimeValue t, ULONG flags = 0) override;
  int RenderEnd(TimeValue t) override;
  // I_PARAMETER_NAMES: the by-name interface (params/parameter_names.h).
  void* GetInterface(ULONG id) override;

  // --- References
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  // Changes of the parameter block or the maps empty the cache's validity. Also answers the
  // parameter-name and parameter-dimension messages: partID carries the parameter index in and
  // the answer out (the name's string id, 0 when it has none; the dimension as a ParamDim).
  RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                             RefMessage message) override;
  ReferenceTarget* Clone() override;
  // Scene-file storage (storage/mtl_storage.cpp).
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  // --- MtlBase
  // Ordinary requirement bits, or for the raytrace query number the query answer.
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override;
  void Reset() override;
  Interval Validity(TimeValue t) override;
  int NumSubTexmaps() override { return NUM_MAP_SLOTS; }
  Texmap* GetSubTexmap(int i) override;
  // Sets (or, with null, removes) the map of slot i (0..15).
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int i) override;
  CStr GetSubTexmapSlotName(int i) override;
  // MAPSLOT_ENVIRON for the reflection and refraction slots, MAPSLOT_TEXTURE otherwise.
  int MapSlotType(int i);

  // The material-editor panel (panels/raytrace_mtl_panel.cpp), which the editor deletes.
  MtlParamDlg* CreateParamDlg(HWND hwMtlEdit, MaterialEditor* editor) override;

  // --- Mtl: values of the cache (the host's interactive renderer reads these).
  Color GetAmbient(int mtlNum = 0, BOOL backFace = 0) override;
  Color GetDiffuse(int mtlNum = 0, BOOL backFace = 0) override;
  Color GetSpecular(int mtlNum = 0, BOOL backFace = 0) override;
  float GetShininess(int mtlNum = 0, BOOL backFace = 0) override;
  float GetShinStr(int mtlNum = 0, BOOL backFace = 0) override;
  // 0.1 when opacity is above 0.9 and falloff above 0, else 1 - opacity.
  float GetXParency(int mtlNum = 0, BOOL backFace = 0) override;
  float GetSelfIllum(int mtlNum = 0, BOOL backFace = 0) override;
  float WireSize(int mtlNum = 0, BOOL backFace = 0) override;
  void SetAmbient(Color c, TimeValue t) override;
  void SetDiffuse(Color c, TimeValue t) override;
  void SetSpecular(Color c, TimeValue t) override;
  void SetShininess(float v, TimeValue t) override;
  // Colour and transparency of the point of sc into sc.out (shading/raytrace_shade.cpp). Any
  // thread; reads the cache of the last Update.
  void Shade(ShadeContext& sc) override;
  // The displacement map's mono value times its amount (0 without maps or an active slot).
  float EvalDisplacement(ShadeContext& sc) override;
  Interval DisplacementValidity(TimeValue t) override;
  // Properties 1, 2, 3: bounce coefficient, static friction, sliding friction.
  float GetDynamicsProperty(TimeValue t, int mtlNum, int propID) override;
  void SetDynamicsProperty(TimeValue t, int mtlNum, int propID, float value) override;

  // --- StdMat
  void SetSoften(BOOL onoff) override { SetFlag(MTL_SOFTEN, onoff); }
  void SetFaceMap(BOOL onoff) override { SetFlag(MTL_FACE_MAP, onoff); }
  void SetTwoSided(BOOL onoff) override { SetFlag(MTL_2SIDE, onoff); }
  void SetWire(BOOL onoff) override { SetFlag(MTL_WIRE, onoff); }
  void SetWireUnits(BOOL onOff) override { SetFlag(MTL_WIRE_UNITS, onOff); }
  void SetFalloffOut(BOOL onOff) override { SetFlag(MTL_FALLOFF_OUT, onOff); }
  // 0 subtractive, 1 additive, 2 filter.
  void SetTransparencyType(int type) override;
  void SetFilter(Color c, TimeValue t) override { SetColorParam(PB_FILTER, c, t); }
  void SetShinStr(float v, TimeValue t) override { SetFloatParam(PB_SHIN_STRENGTH, v, t); }
  void SetSelfIllum(float v, TimeValue t) override { SetFloatParam(PB_SELF_ILLUM, v, t); }
  void SetOpacity(float v, TimeValue t) override { SetFloatParam(PB_OPACITY, v, t); }
  void SetOpacFalloff(float v, TimeValue t) override { SetFloatParam(PB_FALLOFF, v, t); }
  void SetWireSize(float s, TimeValue t) override { SetFloatParam(PB_WIRE_SIZE, s, t); }
  void SetIOR(float v, TimeValue t) override { SetFloatParam(PB_IOR, v, t); }
  void LockAmbDiffTex(BOOL onOff) override { SetFlag(MTL_LOCK_ADTEX, onOff); }
  // 0 Constant, 1 Phong, 2 Metal, 3 Blinn; other values are refused (the type stays).
  void SetShading(int s) override;
  void EnableMap(int i, BOOL onoff) override;
  void SetTexmapAmt(int imap, float amt, TimeValue t) override;

  BOOL GetSoften() override { return GetFlag(MTL_SOFTEN); }
  BOOL GetFaceMap() override { return GetFlag(MTL_FACE_MAP); }
  BOOL GetTwoSided() override { return GetFlag(MTL_2SIDE); }
  BOOL GetWire() override { return GetFlag(MTL_WIRE); }
  BOOL GetWireUnits() override { return GetFlag(MTL_WIRE_UNITS); }
  BOOL GetFalloffOut() override { return GetFlag(MTL_FALLOFF_OUT); }
  // 2 when filter transparency is set, else the additive bit.
  int GetTransparencyType() override;
  int GetShading() override { return shading; }
  Color GetAmbient(TimeValue t) override { return GetColorParam(PB_AMBIENT, t); }
  Color GetDiffuse(TimeValue t) override { return GetColorParam(PB_DIFFUSE, t); }
  Color GetSpecular(TimeValue t) override { return GetColorParam(PB_SPECULAR, t); }
  Color GetFilter(TimeValue t) override { return GetColorParam(PB_FILTER, t); }
  float GetShininess(TimeValue t) override { return GetFloatParam(PB_SHININESS, t); }
  float GetShinStr(TimeValue t) override { return GetFloatParam(PB_SHIN_STRENGTH, t); }
  float GetSelfIllum(TimeValue t) override { return GetFloatParam(PB_SELF_ILLUM, t); }
  float GetOpacity(TimeValue t) override { return GetFloatParam(PB_OPACITY, t); }
  float GetOpacFalloff(TimeValue t) override { return GetFloatParam(PB_FALLOFF, t); }
  float GetWireSize(TimeValue t) override { return GetFloatParam(PB_WIRE_SIZE, t); }
  float GetIOR(TimeValue t) override { return GetFloatParam(PB_IOR, t); }
  BOOL GetAmbDiffTexLock() override { return GetFlag(MTL_LOCK_ADTEX); }
  BOOL MapEnabled(int i) override;
  float GetTexmapAmt(int imap, TimeValue t) override;

  // --- Every parameter by index (main thread). A setter writes the parameter at t, stores the
  // value in the cache and tells dependents, except: the falloff and the filter colour tell them
  // only when opacity is not 1 or the opacity map is active, the wire size only when wire is on.
  // The blurry switch and angle make the jitter cache stale; the shininess recomputes the
  // exponent. A type that does not match the parameter's is ignored.
  void SetFloatParam(int index, float v, TimeValue t);
  void SetColorParam(int index, Color c, TimeValue t);
  void SetBoolParam(int index, BOOL v, TimeValue t);
  // Values at t from the parameter block (0 when the material has none yet).
  float GetFloatParam(int index, TimeValue t);
  Color GetColorParam(int index, TimeValue t);
  BOOL GetBoolParam(int index, TimeValue t);

  // Option bits, the reflection-dimming switch and the material-id switch; each tells
  // dependents when it changes something.
  void SetFlag(ULONG bit, BOOL on);
  BOOL GetFlag(ULONG bit) const { return (flags & bit) != 0; }
  void SetDimReflection(BOOL on);
  void SetMtlIdFlags(ULONG bits);

  // Name and dimension of parameter i as the host shows them.
  static CStr ParamName(int i);
  static ParamDim ParamDimension(int i);

  // Whether map slot k applies (active); with a context, only when it also asks for maps.
  bool SlotActive(int k) const { return maps && maps->IsActive(k); }
  bool SlotApplies(const ShadeContext& sc, int k) const { return sc.doMaps && SlotActive(k); }
  const Shader* GetShaderObject() const { return shader_; }
  // The answer to the renderer's raytrace query from the cached reflect and refract colours.
  ULONG RaytraceQuery() const;

  // --- State (read by the panels, the storage and the shading).
  IParamBlock* pblock = nullptr;    // reference 0
  RaytraceMtlMaps* maps = nullptr;  // reference 1
  ULONG flags = MTL_DEFAULT_FLAGS;  // option bits (params/mtl_flags.h)
  int shading = SHADE_BLINN;        // 0..3
  BOOL dimReflection = 0;           // "Apply" of "Reflection Dimming"
  ULONG mtlIdFlags = 0;             // bit 0: "Reflect/Refract Material ID"
  ParamCache cache;                 // values at the last update (or setter)
  Interval ivalid = NEVER;          // validity of the cache
  BlurryJitter jitter;              // blurry-jitter table (shading/blurry_jitter.h)
  MtlPanelLink* panel = nullptr;    // the open editor panel, at most one
  int rollupScroll = 0;             // the editor's scroll position when the panel last closed
  // Lives as long as the material: undo records made by the panel hold it weakly and do nothing
  // once the material is gone.
  std::shared_ptr<const bool> lifeToken = std::make_shared<const bool>(true);

 private:
  friend class MtlParameterNames;
  // Selects the Shader of `shading`.
  void SelectShader();
  // Stores a parameter's value in the cache.
  void CacheValue(int index, float a, float b, float c);
  // Whether a change of falloff or filter colour can show: opacity not 1 or an opacity map.
  bool TransparencyShows() const;
  // Tells dependents that the material changed.
  void Changed();
  // Tells the open panel that parameter index (-1: something else) changed.
  void TellPanel(int index) {
    if (panel) panel->ParamChanged(index);
  }
  // Shading parts (shading/raytrace_shade.cpp).
  void ShadeShadow(ShadeContext& sc, float o, Color refract);
  Color TransparencyColor(ShadeContext& sc, float o, const Color& diffuse) const;

  // The bodies of the operations the host and the renderer call; the operations themselves
  // (plugin/entry_points.cpp) run them under the plug-in boundary's guard.
  ReferenceTarget* cloneMaterial();
  int saveChunks(ISave* isave);
  int loadChunks(ILoad* iload);
  void updateCache(TimeValue t, Interval& valid);
  int renderBegin(TimeValue t, ULONG flagsValue);
  int renderEnd(TimeValue t);
  void shadeSurface(ShadeContext& sc);
  float evalDisplacement(ShadeContext& sc);

  const Shader* shader_ = nullptr;
  // Shade calls that failed (only the first is written to the host's log: a failing material
  // fails on every pixel).
  std::atomic<int> shadeFailures_{0};
  // Set while a setter writes the parameter block or a map amount, so that the change message
  // of the block or the container is not passed on: the setter decides whom to tell.
  bool quietParamChange_ = false;
  std::unique_ptr<MtlParameterNames> names_;
};

}  // namespace veltra::material
