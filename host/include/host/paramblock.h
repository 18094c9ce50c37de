// Parameter blocks: a plug-in's numbered parameters, each a constant or, once animated, a keyed
// controller held as a reference of the block; version descriptions and the post-load converter
// that turns a block stored by an older version into the current one by parameter id.
//
// The raytrace material keeps its 37 parameters in such a block (reference 0 of the material).
#pragma once

#include <vector>

#include "host/controller.h"
#include "host/object.h"
#include "host/storage.h"

enum ParamType { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_RGBA = 2, TYPE_POINT3 = 3, TYPE_BOOL = 4 };

// Describes one parameter: type, whether it may be animated, and its id (stable across versions).
struct ParamBlockDescID {
  ParamType type;
  void* user;  // unused, kept for the host's layout
  BOOL animatable;
  DWORD id;
};

struct ParamVersionDesc {
  const ParamBlockDescID* desc;
  int count;
  DWORD version;
};

constexpr Class_ID PARAMBLOCK_CLASS_ID(0x0e0a, 0);

class IParamBlock : public ReferenceTarget {
 public:
  IParamBlock(const ParamBlockDescID* desc, int count, DWORD version);
  // For loading: the layout comes from the file.
  IParamBlock() = default;
  ~IParamBlock() override;

  SClass_ID SuperClassID() override { return PARAMETER_BLOCK_CLASS_ID; }
  Class_ID ClassID() override { return PARAMBLOCK_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Parameters"; }

  int NumParams() const { return int(params_.size()); }
  ParamType GetParameterType(int i) const;
  DWORD GetParamID(int i) const;
  DWORD GetVersion() const { return version_; }
  // Index of the parameter with the given id, or -1.
  int IndexOfID(DWORD id) const;

  // Values at t; valid is narrowed by animated parameters. A type mismatch answers 0.
  BOOL GetValue(int i, TimeValue t, float& v, Interval& valid);
  BOOL GetValue(int i, TimeValue t, int& v, Interval& valid);
  BOOL GetValue(int i, TimeValue t, Color& v, Interval& valid);
  BOOL GetValue(int i, TimeValue t, Point3& v, Interval& valid);
  // Sets the value at t: the constant, or a key at t when the parameter is animated (the first
  // key set away from time 0 also keys the earlier value at time 0). Tells the block's
  // dependents.
  BOOL SetValue(int i, TimeValue t, float v);
  BOOL SetValue(int i, TimeValue t, int v);
  BOOL SetValue(int i, TimeValue t, const Color& v);
  BOOL SetValue(int i, TimeValue t, const Point3& v);

  // Animation: the controller of parameter i (null while it is constant). Assigning one makes
  // the parameter animated; it is refused (answer 0) for a parameter that is not animatable or a
  // controller of the wrong kind (float tracks for float, int and bool; point tracks for colours
  // and points). Null makes the parameter constant again.
  Control* GetController(int i);
  BOOL SetController(int i, Control* c);
  // Makes parameter i animated with a new controller holding its current value; SetValue then
  // adds keys.
  Control* Animate(int i);
  bool KeyAtTime(int i, TimeValue t);

  // References: one per parameter (its controller or null).
  int NumRefs() override { return NumParams(); }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  ReferenceTarget* Clone() override;
  // Saves the layout, every constant and every controller with its keys: the block owns its
  // controllers, so they travel inside its own chunks.
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

 private:
  struct Param {
    ParamType type = TYPE_FLOAT;
    BOOL animatable = 0;
    DWORD id = 0;
    float f[3] = {0, 0, 0};  // constant value (int and bool stored in f[0])
    Control* ctrl = nullptr;
  };
  Param* At(int i);
  std::vector<Param> params_;
  DWORD version_ = 0;
};

IParamBlock* CreateParameterBlock(const ParamBlockDescID* pdesc, int count, DWORD version);

// Post-load step: when the block in reference refNum of targ was stored by an older version,
// replaces it with a block of the current layout, copying every parameter whose id and type
// match (constants and controllers); parameters of the old block without a match are dropped.
// When the stored version is one of `versions` and has that description's parameter count, the
// description gives the old parameters' ids and types; otherwise the ids stored in the file do.
class ParamBlockPLCB : public PostLoadCallback {
 public:
  ParamBlockPLCB(const ParamVersionDesc* versions, int count, const ParamVersionDesc* cur,
                 ReferenceTarget* targ, int refNum)
      : versions_(versions), count_(count), cur_(cur), targ_(targ), refNum_(refNum) {}
  void proc(ILoad* iload) override;
  int Priority() override { return 0; }

 private:
  const ParamVersionDesc* versions_;
  int count_;
  const ParamVersionDesc* cur_;
  ReferenceTarget* targ_;
  int refNum_;
};
