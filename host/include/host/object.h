// The host's object model: class ids and super class ids, animatables, references between
// objects with change notifications, class descriptors and the class directory through which the
// host creates objects by class.
//
// Every scene object (node, object, material, map, controller, parameter block, renderer)
// derives from Animatable. A ReferenceMaker holds numbered references to ReferenceTargets; a
// target knows its dependents, tells them about changes (NotifyDependents) and deletes itself
// when the last dependent lets go of it (unless it is held by the host, like a node or a
// renderer). Plug-ins register ClassDescs; the host creates objects through them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/geom.h"
#include "host/time.h"

class ISave;
class ILoad;
class Animatable;
class ReferenceTarget;

// ---------------------------------------------------------------------------------------------
// Class identity

using SClass_ID = ULONG;

class Class_ID {
 public:
  constexpr Class_ID() : a_(0xffffffffu), b_(0xffffffffu) {}
  constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  constexpr bool operator==(const Class_ID& c) const { return a_ == c.a_ && b_ == c.b_; }
  constexpr bool operator!=(const Class_ID& c) const { return !(*this == c); }
  constexpr bool operator<(const Class_ID& c) const {
    return a_ < c.a_ || (a_ == c.a_ && b_ < c.b_);
  }

 private:
  ULONG a_, b_;
};

// Super classes.
constexpr SClass_ID PARAMETER_BLOCK_CLASS_ID = 0x0008;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x0010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x0020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x0030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x0040;
constexpr SClass_ID HELPER_CLASS_ID = 0x0050;
constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
constexpr SClass_ID CTRL_POINT3_CLASS_ID = 0x900b;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID CTRL_ROTATION_CLASS_ID = 0x900c;
constexpr SClass_ID OLD_TEXMAP_CONTAINER_CLASS_ID = 0x0100;  // older files' map containers
constexpr SClass_ID BASENODE_CLASS_ID = 0x0001;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x0C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x0C10;
constexpr SClass_ID TEXMAP_CONTAINER_CLASS_ID = 0x1080;
constexpr SClass_ID ATMOSPHERIC_CLASS_ID = 0x1010;
constexpr SClass_ID RENDERER_CLASS_ID = 0x0F00;

// The host's own classes.
constexpr Class_ID DMTL_CLASS_ID(2, 0);          // standard material
constexpr Class_ID MULTI_CLASS_ID(0x200, 0);     // multi/sub-object material
constexpr Class_ID TRIOBJ_CLASS_ID(0x0009, 0);   // editable triangle mesh
constexpr Class_ID BMTEX_CLASS_ID(0x0240, 0);    // bitmap texture map
constexpr Class_ID CHECKER_CLASS_ID(0x0200, 0);  // checker map
constexpr Class_ID NOISE_CLASS_ID(0x0234, 0);    // noise map
constexpr Class_ID FOG_CLASS_ID(0x10000001, 0);  // fog atmosphere
constexpr Class_ID SOFT_SHADOW_HELPER_CLASS_ID(0x43c61b39, 0x346a49ac);

// ---------------------------------------------------------------------------------------------
// References and messages

using RefMessage = ULONG;
using PartID = ULONG;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_STOP = 2 };

constexpr RefMessage REFMSG_CHANGE = 112;          // the target changed
constexpr RefMessage REFMSG_TARGET_DELETED = 113;  // the target is being deleted
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 114;
constexpr RefMessage REFMSG_GET_PARAM_NAME = 115;  // message data: a GetParamName record
constexpr RefMessage REFMSG_GET_PARAM_DIM = 116;   // message data: a GetParamDim record
constexpr PartID PART_ALL = 0xffffffffu;
constexpr PartID PART_GEOM = 1;

// Animatable flags; the work bits are free for plug-ins to use while they walk the scene.
constexpr DWORD A_WORK1 = 0x10000000;
constexpr DWORD A_HELD_BY_HOST = 0x00000001;  // never deleted when the last dependent lets go
constexpr DWORD A_IS_DELETED = 0x00000002;    // DeleteMe is running (guards reference cycles)

// Auxiliary-file enumeration (bitmap files of maps and the like).
constexpr DWORD FILE_ENUM_MISSING_ONLY = 0x100;
constexpr DWORD FILE_ENUM_1STSUB_MISSING = 0x200;

class NameEnumCallback {
 public:
  virtual ~NameEnumCallback() = default;
  virtual void RecordName(const char* name) = 0;
};

// ---------------------------------------------------------------------------------------------
// Animatable

class Animatable {
 public:
  Animatable() = default;
  // A copy (Clone) starts with clear flags: work bits and host marks belong to the original.
  Animatable(const Animatable&) {}
  Animatable& operator=(const Animatable&) { return *this; }
  virtual ~Animatable() = default;

  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() = 0;
  virtual void GetClassName(CStr& s) { s = "Animatable"; }
  // Deletes the object (the default deletes it with delete).
  virtual void DeleteThis() { delete this; }

  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int i) { return nullptr; }
  virtual CStr SubAnimName(int i) { return CStr(); }

  // Render notifications. flags is a private value a renderer may pass to its own plug-ins.
  virtual int RenderBegin(TimeValue t, ULONG flags = 0) { return 0; }
  virtual int RenderEnd(TimeValue t) { return 0; }

  // Reports the names of the files the object needs (bitmaps). The default asks each referenced
  // object in turn.
  virtual void EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags);

  // An extra interface of the object by id (see render.h), or null.
  virtual void* GetInterface(ULONG id) { return nullptr; }

  void SetAFlag(DWORD mask) { aflag_ |= mask; }
  void ClearAFlag(DWORD mask) { aflag_ &= ~mask; }
  bool TestAFlag(DWORD mask) const { return (aflag_ & mask) != 0; }

 private:
  DWORD aflag_ = 0;
};

// ---------------------------------------------------------------------------------------------
// ReferenceMaker / ReferenceTarget

class ReferenceMaker : public Animatable {
 public:
  virtual int NumRefs() { return 0; }
  virtual ReferenceTarget* GetReference(int i) { return nullptr; }
  // Stores the pointer only; the reference bookkeeping is ReplaceReference's.
  virtual void SetReference(int i, ReferenceTarget* rtarg) {}
  // A referenced target changed.
  virtual RefResult NotifyRefChanged(Interval changeInt, ReferenceTarget* hTarget, PartID& partID,
                                     RefMessage message) {
    return REF_SUCCEED;
  }

  // Makes reference i point at target: registers this object with the new target and releases
  // the old one (which deletes itself when nothing else holds it).
  RefResult ReplaceReference(int i, ReferenceTarget* target);
  // Releases reference i (sets it to null).
  RefResult DeleteReference(int i);
  // Releases every reference.
  void DeleteAllRefs();
  // Tells dependents (REFMSG_TARGET_DELETED) when this is a target, releases every reference,
  // then DeleteThis. Makers that hold references are deleted this way (a plain delete leaves
  // their targets with a dangling dependent).
  void DeleteMe();

  // Scene-file storage of the object's own data (its references are stored by the host).
  virtual int Save(ISave* isave);  // IOResult
  virtual int Load(ILoad* iload);  // IOResult
};

class ReferenceTarget : public ReferenceMaker {
 public:
  ReferenceTarget() = default;
  // A copy starts without dependents: nothing references the new object yet.
  ReferenceTarget(const ReferenceTarget& o) : ReferenceMaker(o) {}
  ReferenceTarget& operator=(const ReferenceTarget& o) {
    ReferenceMaker::operator=(o);
    return *this;
  }
  // A target deleted while dependents still point at it clears their references first.
  ~ReferenceTarget() override;
  // Tells every dependent that this object changed; a dependent that is itself a target passes
  // the message on when propagate is set.
  void NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                        SClass_ID sclass = 0xffffffffu, bool propagate = true);
  const std::vector<ReferenceMaker*>& Dependents() const { return dependents_; }
  // A new copy of the object (references to shared targets are shared, owned ones cloned).
  virtual ReferenceTarget* Clone() { return nullptr; }

  // Bookkeeping, used by ReferenceMaker.
  void AddDependent(ReferenceMaker* rm);
  void RemoveDependent(ReferenceMaker* rm);

 private:
  std::vector<ReferenceMaker*> dependents_;
};

// Walks every object reachable through references from root (root included), each visited once
// per walk, depth first, children before moving on.
void ForEachReachable(Animatable* root, const std::function<void(Animatable*)>& visit);

// ---------------------------------------------------------------------------------------------
// Class descriptors and the class directory

class ClassDesc {
 public:
  virtual ~ClassDesc() = default;
  virtual int IsPublic() = 0;
  // A new object; loading = 1 when the object will be filled from a scene file. The pointer is
  // the object's Animatable base (ClassDirectory::Create and the host cast it back from void*).
  virtual void* Create(BOOL loading = 0) = 0;
  virtual int BeginCreate() { return 0; }
  virtual int EndCreate() { return 0; }
  virtual const char* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const char* Category() = 0;
  virtual BOOL OkToCreate() { return 1; }
  virtual BOOL HasClassParams() { return 0; }
  virtual void EditClassParams(HWND hParent) {}
  virtual void ResetClassParams(BOOL fileReset = 0) {}
  virtual int NumActionTables() { return 0; }
  virtual void* GetActionTable(int i) { return nullptr; }
  virtual DWORD InitialRollupPageState() { return 0; }
};

// One registered class and the library it came from ("host" for the host's own classes).
struct ClassEntry {
  ClassDesc* desc = nullptr;
  std::string library;
};

class ClassDirectory {
 public:
  static ClassDirectory& Instance();
  void Register(ClassDesc* desc, const std::string& library);
  void Unregister(const std::string& library);
  ClassDesc* Find(SClass_ID sclass, Class_ID cid) const;
  ClassDesc* FindByName(SClass_ID sclass, const std::string& name) const;
  const std::vector<ClassEntry>& Entries() const { return entries_; }
  // Creates an object of the class through its descriptor; null when unknown.
  Animatable* Create(SClass_ID sclass, Class_ID cid, BOOL loading = 0) const;

 private:
  std::vector<ClassEntry> entries_;
};

// Registers the host's own classes (cameras, lights, materials, maps, fog, helpers, objects)
// with the class directory; safe to call more than once.
void RegisterHostClasses();
