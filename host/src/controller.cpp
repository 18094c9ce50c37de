/*
 * Evaluates keyed animation tracks and combines them into node transforms. The float, point and
 * rotation controllers hold a constant and a key list; the constant counts only while the list is
 * empty. Shared templates insert, interpolate, save and load the keys, and they rely on the list
 * being sorted by time, which InsertKey maintains. PRSControl holds position, rotation and scale
 * controllers as references 0 to 2 and applies them to the parent matrix that GetValue receives,
 * or aims the node at lookAtTarget. The GetValue methods narrow the caller's validity interval, so
 * it must hold a meaningful range on entry.
 */
#include "host/controller.h"

#include <algorithm>

#include "host/node.h"
#include "host/storage.h"

namespace {

// The interval over which the value of a keyed track at t holds.
template <typename K>
Interval KeyValidity(const std::vector<K>& keys, TimeValue t) {
  // The constant holds for all time, and outside the keys the end values are held, so those ranges
  // are open-ended. Between keys the value may differ at the next tick, so just t itself is valid:
  // with keys at 0 and 100, t = 40 gives [40, 40] and t = 120 gives 100 to infinity.
  if (keys.empty()) return FOREVER;
  if (t <= keys.front().time) return Interval(TIME_NegInfinity, keys.front().time);
  if (t >= keys.back().time) return Interval(keys.back().time, TIME_PosInfinity);
  return Interval(t, t);
}

// Index i with keys[i].time <= t < keys[i+1].time (keys.size() >= 2, t inside).
template <typename K>
size_t Segment(const std::vector<K>& keys, TimeValue t) {
  // upper_bound finds the first key later than t, so the segment starts one before it. With keys
  // at 0, 10 and 20, t = 10 finds index 2 and returns 1.
  auto it = std::upper_bound(keys.begin(), keys.end(), t,
                             [](TimeValue tv, const K& k) { return tv < k.time; });
  size_t i = size_t(it - keys.begin());
  return i == 0 ? 0 : i - 1;
}

// Keyed interpolation of a value type with + and scalar *: linear, or a cubic Hermite segment
// with Catmull-Rom tangents (one-sided at the ends) when the segment's start key is smooth.
template <typename T>
T Interpolate(const std::vector<Key<T>>& keys, TimeValue t, const T& constant) {
  if (keys.empty()) return constant;
  // These two tests also settle a track with a single key, so below this point there are at least
  // two keys and keys[i + 1] exists.
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  size_t i = Segment(keys, t);
  const Key<T>& a = keys[i];
  const Key<T>& b = keys[i + 1];
  float span = float(b.time - a.time);
  float u = span > 0 ? float(t - a.time) / span : 0.0f;
  // Two linear ends give a plain blend; one smooth end is enough to take the cubic path below.
  if (a.interp == KeyInterp::Linear && b.interp == KeyInterp::Linear)
    return a.value * (1.0f - u) + b.value * u;
  // Tangents in value per segment.
  auto tangent = [&](size_t k) -> T {
    // An end key has one neighbour, so its tangent is the plain difference across the segment.
    if (k == 0) return (keys[1].value - keys[0].value) * 1.0f;
    if (k + 1 == keys.size()) return (keys[k].value - keys[k - 1].value) * 1.0f;
    float dt = float(keys[k + 1].time - keys[k - 1].time);
    // The slope across both neighbours is scaled to this segment's length, because keys may be
    // unevenly spaced. With keys at 0, 10 and 30 valued 0, 1 and 3, the middle tangent is 3 *
    // 10/30 = 1 for the first segment and 3 * 20/30 = 2 for the second.
    return (keys[k + 1].value - keys[k - 1].value) * (span / dt);
  };
  // In a mixed segment the linear end uses the straight line between the two keys as its tangent.
  T m0 = a.interp == KeyInterp::Smooth ? tangent(i) : (b.value - a.value) * 1.0f;
  T m1 = b.interp == KeyInterp::Smooth ? tangent(i + 1) : (b.value - a.value) * 1.0f;
  float u2 = u * u, u3 = u2 * u;
  // At u = 0 only h00 is non-zero and at u = 1 only h01, so the curve passes through both keys. At
  // u = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
  float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
  return a.value * h00 + m0 * h10 + b.value * h01 + m1 * h11;
}

template <typename T>
void InsertKey(std::vector<Key<T>>& keys, TimeValue t, const T& v, KeyInterp interp) {
  // A key already at t is overwritten, interpolation kind included, which keeps key times unique.
  for (Key<T>& k : keys)
    if (k.time == t) {
      k.value = v;
      k.interp = interp;
      return;
    }
  Key<T> k;
  k.time = t;
  k.value = v;
  k.interp = interp;
  // Inserting before the first later key keeps the list sorted without a full sort.
  keys.insert(std::upper_bound(keys.begin(), keys.end(), t,
                               [](TimeValue tv, const Key<T>& kk) { return tv < kk.time; }),
              k);
}

template <typename K>
bool HasKeyAt(const std::vector<K>& keys, TimeValue t) {
  for (const K& k : keys)
    if (k.time == t) return true;
  return false;
}

// Chunk ids of controller storage.
constexpr USHORT CHUNK_CONSTANT = 0x0100;
constexpr USHORT CHUNK_KEY = 0x0110;

template <typename T>
int SaveKeys(ISave* isave, const T& constant, const std::vector<Key<T>>& keys) {
  isave->BeginChunk(CHUNK_CONSTANT);
  isave->Write(&constant, sizeof(T));
  isave->EndChunk();
  for (const Key<T>& k : keys) {
    isave->BeginChunk(CHUNK_KEY);
    int32_t interp = int32_t(k.interp);
    // LoadKeys reads time, value and interpolation in this same order. The value is written as its
    // raw memory, so changing the layout of T changes the stored format.
    isave->Write(&k.time, sizeof(k.time));
    isave->Write(&k.value, sizeof(T));
    isave->Write(&interp, sizeof(interp));
    isave->EndChunk();
  }
  return IO_OK;
}

template <typename T>
int LoadKeys(ILoad* iload, T& constant, std::vector<Key<T>>& keys) {
  IOResult res;
  // Old keys are dropped up front, whereas the constant keeps its value if the stream has no chunk
  // for it.
  keys.clear();
  while ((res = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case CHUNK_CONSTANT:
        res = iload->Read(&constant, sizeof(T));
        break;
      case CHUNK_KEY: {
        Key<T> k;
        int32_t interp = 0;
        res = iload->Read(&k.time, sizeof(k.time));
        if (res == IO_OK) res = iload->Read(&k.value, sizeof(T));
        if (res == IO_OK) res = iload->Read(&interp, sizeof(interp));
        // Only 1 means smooth; any other stored number loads as linear.
        k.interp = interp == 1 ? KeyInterp::Smooth : KeyInterp::Linear;
        // Going through InsertKey sorts the keys whatever their order in the stream, and a later
        // duplicate of a time replaces the earlier one.
        if (res == IO_OK) InsertKey(keys, k.time, k.value, k.interp);
        break;
      }
      default:
        break;
    }
    // Closing comes before the error check so that a failed read does not leave the chunk open.
    // For an unknown id res is still IO_OK from OpenChunk, so the chunk is skipped.
    iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  return res == IO_END ? IO_OK : res;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FloatControl

float FloatControl::Eval(TimeValue t) const { return Interpolate(keys, t, constant_); }

void FloatControl::GetValue(TimeValue t, void* val, Interval& valid) {
  *static_cast<float*>(val) = Eval(t);
  valid &= KeyValidity(keys, t);
}

// Without keys this changes the value at all times. With keys it writes a linear key at t, so a
// smooth key already there becomes linear.
void FloatControl::SetValue(TimeValue t, void* val) {
  float v = *static_cast<float*>(val);
  if (keys.empty())
    constant_ = v;
  else
    InsertKey(keys, t, v, KeyInterp::Linear);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

bool FloatControl::IsKeyAtTime(TimeValue t) { return HasKeyAt(keys, t); }

// Sends no change message, unlike SetValue. The first key added takes the constant out of use.
void FloatControl::AddKey(TimeValue t, float v, KeyInterp interp) { InsertKey(keys, t, v, interp); }

int FloatControl::Save(ISave* isave) { return SaveKeys(isave, constant_, keys); }
int FloatControl::Load(ILoad* iload) { return LoadKeys(iload, constant_, keys); }

// ---------------------------------------------------------------------------------------------
// Point3Control

Point3 Point3Control::Eval(TimeValue t) const { return Interpolate(keys, t, constant_); }

void Point3Control::GetValue(TimeValue t, void* val, Interval& valid) {
  *static_cast<Point3*>(val) = Eval(t);
  valid &= KeyValidity(keys, t);
}

void Point3Control::SetValue(TimeValue t, void* val) {
  Point3 v = *static_cast<Point3*>(val);
  if (keys.empty())
    constant_ = v;
  else
    InsertKey(keys, t, v, KeyInterp::Linear);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

bool Point3Control::IsKeyAtTime(TimeValue t) { return HasKeyAt(keys, t); }

void Point3Control::AddKey(TimeValue t, const Point3& v, KeyInterp interp) {
  InsertKey(keys, t, v, interp);
}

int Point3Control::Save(ISave* isave) { return SaveKeys(isave, constant_, keys); }
int Point3Control::Load(ILoad* iload) { return LoadKeys(iload, constant_, keys); }

// ---------------------------------------------------------------------------------------------
// RotationControl

Quat RotationControl::Eval(TimeValue t) const {
  if (keys.empty()) return constant;
  if (t <= keys.front().time) return keys.front().value;
  if (t >= keys.back().time) return keys.back().value;
  size_t i = Segment(keys, t);
  const Key<Quat>& a = keys[i];
  const Key<Quat>& b = keys[i + 1];
  float span = float(b.time - a.time);
  float u = span > 0 ? float(t - a.time) / span : 0.0f;
  if (a.interp == KeyInterp::Smooth || b.interp == KeyInterp::Smooth) {
    // Ease the parameter so the rotation starts and ends at rest at smooth keys.
    float e0 = a.interp == KeyInterp::Smooth ? 0.0f : 1.0f;
    float e1 = b.interp == KeyInterp::Smooth ? 0.0f : 1.0f;
    float u2 = u * u, u3 = u2 * u;
    // This is the Hermite curve from 0 to 1 with end slopes e0 and e1. With both ends smooth, u =
    // 0.25 becomes 0.15625; with only the start smooth, u = 0.5 becomes 0.375.
    u = (u3 - 2 * u2 + u) * e0 + (-2 * u3 + 3 * u2) + (u3 - u2) * e1;
  }
  return Slerp(a.value, b.value, u);
}

void RotationControl::GetValue(TimeValue t, void* val, Interval& valid) {
  *static_cast<Quat*>(val) = Eval(t);
  valid &= KeyValidity(keys, t);
}

void RotationControl::SetValue(TimeValue t, void* val) {
  Quat q = *static_cast<Quat*>(val);
  if (keys.empty())
    constant = q;
  else
    InsertKey(keys, t, q, KeyInterp::Linear);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void RotationControl::AddKey(TimeValue t, const Quat& q, KeyInterp interp) {
  InsertKey(keys, t, q, interp);
}

int RotationControl::Save(ISave* isave) { return SaveKeys(isave, constant, keys); }
int RotationControl::Load(ILoad* iload) { return LoadKeys(iload, constant, keys); }

// ---------------------------------------------------------------------------------------------
// PRSControl

PRSControl::PRSControl() {
  ReplaceReference(0, new Point3Control(Point3(0, 0, 0)));
  ReplaceReference(1, new RotationControl());
  ReplaceReference(2, new Point3Control(Point3(1, 1, 1)));
}

// The references are dropped while pos_, rot_ and scale_ still exist; a base class destructor
// would run after they are gone.
PRSControl::~PRSControl() { DeleteAllRefs(); }

ReferenceTarget* PRSControl::GetReference(int i) {
  switch (i) {
    case 0:
      return pos_;
    case 1:
      return rot_;
    case 2:
      return scale_;
    default:
      return nullptr;
  }
}

void PRSControl::SetReference(int i, ReferenceTarget* r) {
  switch (i) {
    case 0:
      // The casts are unchecked, so the caller must match type to slot: point controllers for 0
      // and 2, a rotation controller for 1. Null is accepted, and GetValue then uses a default for
      // that part.
      pos_ = static_cast<Point3Control*>(r);
      break;
    case 1:
      rot_ = static_cast<RotationControl*>(r);
      break;
    case 2:
      scale_ = static_cast<Point3Control*>(r);
      break;
    default:
      break;
  }
}

// The new object starts with default controllers, which are then replaced by copies of the ones
// here. The look-at target is copied as a pointer, so both objects aim at the same node.
ReferenceTarget* PRSControl::Clone() {
  auto* c = new PRSControl();
  if (pos_) c->ReplaceReference(0, pos_->Clone());
  if (rot_) c->ReplaceReference(1, rot_->Clone());
  if (scale_) c->ReplaceReference(2, scale_->Clone());
  c->lookAtTarget = lookAtTarget;
  c->roll = roll;
  c->lookAtUp = lookAtUp;
  return c;
}

// Builds a frame whose rows are the node's axes, with -Z along dir. For dir (0, 0, -5) and up (0,
// 1, 0), z is (0, 0, 1), x is (1, 0, 0) and y is (0, 1, 0), which is no rotation.
Matrix3 LookAtRotation(const Point3& dir, const Point3& up0, float roll) {
  // Looking nowhere (the target sits on the node): keep the unrotated axes.
  if (dir.LengthSquared() == 0.0f) return roll != 0.0f ? RotateZMatrix(roll) : Matrix3();
  Point3 z = -Normalize(dir);  // the node's +Z points away from where it looks
  Point3 up = Normalize(up0);
  // An up vector that is zero or nearly parallel to z gives no usable cross product, so world Y
  // stands in, or world X when z itself lies close to Y.
  if (up.LengthSquared() == 0.0f || std::fabs(z % up) > 0.9999f)
    up = std::fabs(z.y) < 0.9f ? Point3(0, 1, 0) : Point3(1, 0, 0);
  Point3 x = Normalize(up ^ z);
  Point3 y = z ^ x;
  Matrix3 m(x, y, z, Point3(0, 0, 0));
  // Multiplying on the left applies the roll first, so it turns about the node's own Z axis before
  // the node is aimed.
  if (roll != 0.0f) m = RotateZMatrix(roll) * m;
  return m;
}

void PRSControl::GetValue(TimeValue t, void* val, Interval& valid) {
  // val carries the parent matrix in and the finished node matrix out.
  Matrix3& parent = *static_cast<Matrix3*>(val);
  Point3 p = pos_ ? pos_->Eval(t) : Point3();
  Point3 s = scale_ ? scale_->Eval(t) : Point3(1, 1, 1);
  if (pos_) valid &= KeyValidity(pos_->keys, t);
  if (scale_) valid &= KeyValidity(scale_->keys, t);
  Matrix3 local = ScaleMatrix(s);
  if (lookAtTarget) {
    // World position of this node, then the rotation towards the target's world position.
    Point3 worldPos = p * parent;
    Point3 target = lookAtTarget->GetNodeTM(t, &valid).GetTrans();
    Matrix3 rot = LookAtRotation(target - worldPos, lookAtUp, roll);
    // The parent affects only the position here: its rotation and scale do not reach the node's
    // axes, and rot_ is not used.
    Matrix3 world = local * rot;
    world.SetTrans(worldPos);
    parent = world;
    return;
  }
  if (rot_) {
    local = local * rot_->Eval(t).ToMatrix();
    valid &= KeyValidity(rot_->keys, t);
  }
  // The translation is set after scale and rotation are combined; set earlier, it would be rotated
  // with them.
  local.SetTrans(p);
  parent = local * parent;
}
