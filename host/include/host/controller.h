// Animation controllers: keyed float, point, rotation and scale tracks with linear or smooth
// interpolation, and the position/rotation/scale transform controller of a node.
//
// Nodes use a transform controller and a visibility track; parameter blocks use float, colour
// and point controllers for their animatable values. Before the first key and after the last
// key a track holds the end key's value.
#pragma once

#include <vector>

#include "host/object.h"

class INode;

enum class KeyInterp { Linear = 0, Smooth = 1 };

// Base of every controller. GetValue narrows valid to the interval over which the value holds.
class Control : public ReferenceTarget {
 public:
  virtual void GetValue(TimeValue t, void* val, Interval& valid) = 0;
  virtual void SetValue(TimeValue t, void* val) = 0;
  // Whether a key sits exactly at t.
  virtual bool IsKeyAtTime(TimeValue t) { return false; }
  virtual int NumKeys() { return 0; }
};

// A keyed track of values of type T (float, Point3 or Color as Point3).
template <typename T>
struct Key {
  TimeValue time = 0;
  T value{};
  KeyInterp interp = KeyInterp::Linear;
};

// Float track (parameters, visibility).
class FloatControl : public Control {
 public:
  explicit FloatControl(float value = 0.0f) : constant_(value) {}
  SClass_ID SuperClassID() override { return CTRL_FLOAT_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x2007, 0); }
  void GetClassName(CStr& s) override { s = "Float Track"; }
  void GetValue(TimeValue t, void* val, Interval& valid) override;
  // Without keys sets the constant value; with keys sets (or adds) a key at t.
  void SetValue(TimeValue t, void* val) override;
  bool IsKeyAtTime(TimeValue t) override;
  int NumKeys() override { return int(keys.size()); }
  float Eval(TimeValue t) const;
  void AddKey(TimeValue t, float v, KeyInterp interp = KeyInterp::Linear);
  ReferenceTarget* Clone() override { return new FloatControl(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  std::vector<Key<float>> keys;  // sorted by time

 private:
  float constant_;
};

// Point3 track (positions, scales, colours).
class Point3Control : public Control {
 public:
  explicit Point3Control(Point3 value = Point3()) : constant_(value) {}
  SClass_ID SuperClassID() override { return CTRL_POINT3_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x2008, 0); }
  void GetClassName(CStr& s) override { s = "Point3 Track"; }
  void GetValue(TimeValue t, void* val, Interval& valid) override;
  void SetValue(TimeValue t, void* val) override;
  bool IsKeyAtTime(TimeValue t) override;
  int NumKeys() override { return int(keys.size()); }
  Point3 Eval(TimeValue t) const;
  void AddKey(TimeValue t, const Point3& v, KeyInterp interp = KeyInterp::Linear);
  ReferenceTarget* Clone() override { return new Point3Control(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  std::vector<Key<Point3>> keys;

 private:
  Point3 constant_;
};

// Rotation track of quaternions (linear: spherical interpolation; smooth: spherical cubic).
class RotationControl : public Control {
 public:
  SClass_ID SuperClassID() override { return CTRL_ROTATION_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x2009, 0); }
  void GetClassName(CStr& s) override { s = "Rotation Track"; }
  void GetValue(TimeValue t, void* val, Interval& valid) override;  // val: Quat*
  void SetValue(TimeValue t, void* val) override;
  int NumKeys() override { return int(keys.size()); }
  Quat Eval(TimeValue t) const;
  void AddKey(TimeValue t, const Quat& q, KeyInterp interp = KeyInterp::Linear);
  ReferenceTarget* Clone() override { return new RotationControl(*this); }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;

  std::vector<Key<Quat>> keys;
  Quat constant;
};

// Position, rotation and scale: the node's local transform, scale then rotation then
// translation. With a look-at target the rotation turns the node's -Z axis towards the target
// node's position (cameras, spots), keeping lookAtUp (world space) up as far as possible, then
// applies roll (radians) about the viewing axis.
class PRSControl : public Control {
 public:
  PRSControl();
  ~PRSControl() override;
  SClass_ID SuperClassID() override { return CTRL_MATRIX3_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x2005, 0); }
  void GetClassName(CStr& s) override { s = "Position/Rotation/Scale"; }
  // val: Matrix3* holding the parent transform on entry; the local transform is applied before
  // it (local * parent) on return.
  void GetValue(TimeValue t, void* val, Interval& valid) override;
  void SetValue(TimeValue t, void* val) override {}
  int NumRefs() override { return 3; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;
  ReferenceTarget* Clone() override;

  Point3Control* Position() { return pos_; }
  RotationControl* Rotation() { return rot_; }
  Point3Control* ScaleTrack() { return scale_; }
  // Look-at target (not a reference: nodes are held by the scene).
  INode* lookAtTarget = nullptr;
  Point3 lookAtUp{0, 0, 1};
  float roll = 0.0f;

 private:
  Point3Control* pos_ = nullptr;
  RotationControl* rot_ = nullptr;
  Point3Control* scale_ = nullptr;
};

// The rotation that turns -Z towards dir with up kept up (used by look-at transforms).
Matrix3 LookAtRotation(const Point3& dir, const Point3& up, float roll);
