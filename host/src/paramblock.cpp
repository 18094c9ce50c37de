/*
 * Stores a block of typed parameters, each a constant or a controller that animates it, and reads,
 * writes, copies, saves and loads them. A parameter's index is also its reference index, so
 * controllers are attached through ReplaceReference, which ends in SetReference. Reads and writes
 * go to the controller when there is one and to the constant otherwise, and a successful write
 * notifies the dependents. ParamBlockPLCB::proc rebuilds a block of another version in the current
 * layout, matching parameters by id and type, and puts it in the old one's place.
 */
#include "host/paramblock.h"

#include <cmath>

namespace {

// Chunks of a stored block: the layout, then one container per parameter holding its value and,
// when animated, its controller (kind, then the controller's own chunks).
constexpr USHORT CHUNK_PB_VERSION = 0x0001;
constexpr USHORT CHUNK_PB_PARAM = 0x0002;
constexpr USHORT CHUNK_PB_VALUE = 0x0010;
constexpr USHORT CHUNK_PB_CTRL_KIND = 0x0020;
constexpr USHORT CHUNK_PB_CTRL_DATA = 0x0021;

constexpr uint32_t CTRL_KIND_FLOAT = 0;
constexpr uint32_t CTRL_KIND_POINT3 = 1;

// Colours are stored and animated like points, as three floats; everything else uses just f[0].
bool IsPointType(ParamType t) { return t == TYPE_POINT3 || t == TYPE_RGBA; }

// The controller super class a parameter of type t animates with.
SClass_ID ControllerClassFor(ParamType t) {
  return IsPointType(t) ? CTRL_POINT3_CLASS_ID : CTRL_FLOAT_CLASS_ID;
}

// Setting an animated parameter keys it at t. The first key away from time 0 also keys the value
// the parameter had so far at time 0, so that value is not lost. Other controllers take the value
// their own way.
template <typename Track, typename V>
bool KeyTrack(Control* c, TimeValue t, const V& v) {
  auto* track = dynamic_cast<Track*>(c);
  if (!track) return false;
  // Eval(0) has to be taken before the key at t exists. A track resting at 5 that is set to 8 at t
  // = 100 ends with the keys 0:5 and 100:8.
  if (track->keys.empty() && t != 0) track->AddKey(0, track->Eval(0));
  track->AddKey(t, v);
  return true;
}

void SetAnimated(Control* c, TimeValue t, float v) {
  if (!KeyTrack<FloatControl>(c, t, v)) c->SetValue(t, &v);
}

void SetAnimated(Control* c, TimeValue t, Point3 v) {
  if (!KeyTrack<Point3Control>(c, t, v)) c->SetValue(t, &v);
}

}  // namespace

IParamBlock::IParamBlock(const ParamBlockDescID* desc, int count, DWORD version)
    : version_(version) {
  // A negative count gives an empty block, and the loop below then never touches desc.
  params_.resize(size_t(count < 0 ? 0 : count));
  for (int i = 0; i < count; ++i) {
    params_[size_t(i)].type = desc[i].type;
    params_[size_t(i)].animatable = desc[i].animatable;
    params_[size_t(i)].id = desc[i].id;
  }
}

// The block holds its controllers as references; release them so none keeps a dangling
// dependent when the block is deleted directly.
IParamBlock::~IParamBlock() { DeleteAllRefs(); }

IParamBlock* CreateParameterBlock(const ParamBlockDescID* pdesc, int count, DWORD version) {
  return new IParamBlock(pdesc, count, version);
}

// The range is tested again after the assert, so that where the assert lets the call continue, the
// accessors get null and answer 0 instead of indexing outside params_.
IParamBlock::Param* IParamBlock::At(int i) {
  assert1(i >= 0 && i < NumParams());
  if (i < 0 || i >= NumParams()) return nullptr;
  return &params_[size_t(i)];
}

// The index must be in range: there is no value to answer otherwise.
ParamType IParamBlock::GetParameterType(int i) const {
  assert1(i >= 0 && i < NumParams());
  return params_[size_t(i)].type;
}

DWORD IParamBlock::GetParamID(int i) const {
  assert1(i >= 0 && i < NumParams());
  return params_[size_t(i)].id;
}

// With duplicate ids the first parameter wins; -1 means none has the id.
int IParamBlock::IndexOfID(DWORD id) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].id == id) return int(i);
  return -1;
}

// The type must match exactly; an integer parameter is not converted and answers 0. Only a
// controller is handed valid: a constant holds at all times and leaves the interval as it came.
BOOL IParamBlock::GetValue(int i, TimeValue t, float& v, Interval& valid) {
  Param* p = At(i);
  if (!p || p->type != TYPE_FLOAT) return 0;
  if (p->ctrl)
    p->ctrl->GetValue(t, &v, valid);
  else
    v = p->f[0];
  return 1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, int& v, Interval& valid) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_INT && p->type != TYPE_BOOL)) return 0;
  // Integers and booleans are kept as floats in f[0], so whole numbers up to 2^24 come back
  // exactly. An animated 2.5 is read as 3 and -2.5 as -3.
  float f = p->f[0];
  if (p->ctrl) p->ctrl->GetValue(t, &f, valid);
  // An animated integer interpolates as a float; round to the nearest value.
  v = int(std::lround(f));
  return 1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, Point3& v, Interval& valid) {
  Param* p = At(i);
  if (!p || !IsPointType(p->type)) return 0;
  if (p->ctrl)
    p->ctrl->GetValue(t, &v, valid);
  else
    v = Point3(p->f[0], p->f[1], p->f[2]);
  return 1;
}

// Reads through the Point3 form, which also does the index and type checks; v is untouched when it
// fails.
BOOL IParamBlock::GetValue(int i, TimeValue t, Color& v, Interval& valid) {
  Point3 p;
  if (!GetValue(i, t, p, valid)) return 0;
  v = Color(p.x, p.y, p.z);
  return 1;
}

// Without a controller t has no effect: the constant changes for all times. A refused call returns
// before the notification, so dependents hear only of stored values.
BOOL IParamBlock::SetValue(int i, TimeValue t, float v) {
  Param* p = At(i);
  if (!p || p->type != TYPE_FLOAT) return 0;
  if (p->ctrl)
    SetAnimated(p->ctrl, t, v);
  else
    p->f[0] = v;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, int v) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_INT && p->type != TYPE_BOOL)) return 0;
  float f = float(v);
  if (p->ctrl)
    SetAnimated(p->ctrl, t, f);
  else
    p->f[0] = f;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, const Point3& v) {
  Param* p = At(i);
  if (!p || !IsPointType(p->type)) return 0;
  if (p->ctrl) {
    SetAnimated(p->ctrl, t, v);
  } else {
    p->f[0] = v.x;
    p->f[1] = v.y;
    p->f[2] = v.z;
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, const Color& v) {
  return SetValue(i, t, Point3(v.r, v.g, v.b));
}

Control* IParamBlock::GetController(int i) {
  Param* p = At(i);
  return p ? p->ctrl : nullptr;
}

// A null controller is accepted and takes the animation off, leaving the constant in f to be read
// again. Otherwise the parameter must be animatable and the class must fit: a float parameter
// refuses a Point3 controller.
BOOL IParamBlock::SetController(int i, Control* c) {
  Param* p = At(i);
  if (!p) return 0;
  if (c && (!p->animatable || c->SuperClassID() != ControllerClassFor(p->type))) return 0;
  ReplaceReference(i, c);
  return 1;
}

// Returns the controller already there, or makes one that starts from the constant, so the
// parameter reads the same right after the call. Null means a bad index or a parameter that is not
// animatable.
Control* IParamBlock::Animate(int i) {
  Param* p = At(i);
  if (!p || !p->animatable) return nullptr;
  if (p->ctrl) return p->ctrl;
  Control* c;
  if (IsPointType(p->type))
    c = new Point3Control(Point3(p->f[0], p->f[1], p->f[2]));
  else
    c = new FloatControl(p->f[0]);
  ReplaceReference(i, c);
  return c;
}

bool IParamBlock::KeyAtTime(int i, TimeValue t) {
  Param* p = At(i);
  return p && p->ctrl && p->ctrl->IsKeyAtTime(t);
}

ReferenceTarget* IParamBlock::GetReference(int i) {
  return (i >= 0 && i < NumParams()) ? params_[size_t(i)].ctrl : nullptr;
}

// Only stores the pointer, without checking its class; SetController does that check, and Animate
// and Clone pass controllers of a fitting class.
void IParamBlock::SetReference(int i, ReferenceTarget* r) {
  if (i >= 0 && i < NumParams()) params_[size_t(i)].ctrl = static_cast<Control*>(r);
}

ReferenceTarget* IParamBlock::Clone() {
  auto* b = new IParamBlock();
  b->version_ = version_;
  b->params_ = params_;
  // Copying params_ also copied the source's controller pointers. They are cleared first so that
  // ReplaceReference finds empty slots in the copy and not controllers it never referred to.
  for (Param& p : b->params_) p.ctrl = nullptr;
  for (int i = 0; i < NumParams(); ++i)
    if (params_[size_t(i)].ctrl) b->ReplaceReference(i, params_[size_t(i)].ctrl->Clone());
  return b;
}

// The order inside a parameter matters to Load: the value chunk brings the type and animatable
// flag that SetController checks, and the kind must be known before the controller's data is read.
int IParamBlock::Save(ISave* isave) {
  isave->BeginChunk(CHUNK_PB_VERSION);
  uint32_t v = version_, n = uint32_t(params_.size());
  isave->Write(&v, 4);
  isave->Write(&n, 4);
  isave->EndChunk();
  for (const Param& p : params_) {
    isave->BeginChunk(CHUNK_PB_PARAM);
    isave->BeginChunk(CHUNK_PB_VALUE);
    int32_t type = int32_t(p.type), anim = p.animatable;
    uint32_t id = p.id;
    isave->Write(&type, 4);
    isave->Write(&anim, 4);
    isave->Write(&id, 4);
    isave->Write(p.f, sizeof p.f);
    isave->EndChunk();
    if (p.ctrl) {
      uint32_t kind = IsPointType(p.type) ? CTRL_KIND_POINT3 : CTRL_KIND_FLOAT;
      isave->BeginChunk(CHUNK_PB_CTRL_KIND);
      isave->Write(&kind, 4);
      isave->EndChunk();
      isave->BeginChunk(CHUNK_PB_CTRL_DATA);
      int res = p.ctrl->Save(isave);
      isave->EndChunk();
      if (res != IO_OK) return res;
    }
    isave->EndChunk();
  }
  return IO_OK;
}

int IParamBlock::Load(ILoad* iload) {
  // References go before the parameters: once params_ is empty, GetReference answers null and the
  // controllers could no longer be reached.
  DeleteAllRefs();
  params_.clear();
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == CHUNK_PB_VERSION) {
      uint32_t v = 0, n = 0;
      res = iload->Read(&v, 4);
      if (res == IO_OK) res = iload->Read(&n, 4);
      version_ = v;
    } else if (iload->CurChunkID() == CHUNK_PB_PARAM) {
      params_.push_back(Param());
      const int index = NumParams() - 1;
      // A parameter without a kind chunk before its data is read as having a float controller.
      uint32_t kind = CTRL_KIND_FLOAT;
      while (res == IO_OK && (res = iload->OpenChunk()) == IO_OK) {
        Param& p = params_.back();
        switch (iload->CurChunkID()) {
          case CHUNK_PB_VALUE: {
            int32_t type = 0, anim = 0;
            uint32_t id = 0;
            res = iload->Read(&type, 4);
            if (res == IO_OK) res = iload->Read(&anim, 4);
            if (res == IO_OK) res = iload->Read(&id, 4);
            if (res == IO_OK) res = iload->Read(p.f, sizeof p.f);
            // A type outside the known range becomes a float, so the cast below yields a value the
            // rest of the block can handle.
            if (type < TYPE_FLOAT || type > TYPE_BOOL) type = TYPE_FLOAT;
            p.type = ParamType(type);
            p.animatable = anim;
            p.id = id;
            break;
          }
          case CHUNK_PB_CTRL_KIND:
            res = iload->Read(&kind, 4);
            break;
          case CHUNK_PB_CTRL_DATA: {
            Control* c = kind == CTRL_KIND_POINT3 ? static_cast<Control*>(new Point3Control())
                                                  : static_cast<Control*>(new FloatControl());
            res = c->Load(iload);
            // A controller that does not fit the parameter is dropped (a damaged file).
            if (res != IO_OK || !SetController(index, c)) c->DeleteMe();
            break;
          }
          default:
            break;
        }
        // The chunk is closed after a failed read too, and the first error is kept over the result
        // of closing.
        IOResult closed = iload->CloseChunk();
        if (res == IO_OK) res = closed;
      }
      // IO_END here only says that this parameter has no more chunks; left as it is, it would end
      // the outer loop's reading early.
      if (res == IO_END) res = IO_OK;
    }
    IOResult closed = iload->CloseChunk();
    if (res == IO_OK) res = closed;
    if (res != IO_OK) return res;
  }
  return res == IO_END ? IO_OK : res;
}

// ---------------------------------------------------------------------------------------------

void ParamBlockPLCB::proc(ILoad* iload) {
  auto* old = dynamic_cast<IParamBlock*>(targ_->GetReference(refNum_));
  if (!old || old->GetVersion() == cur_->version) return;

  // The old layout: the description of the stored version when it fits the stored block,
  // otherwise the ids and types the file carries.
  const ParamVersionDesc* oldDesc = nullptr;
  for (int k = 0; k < count_; ++k)
    if (versions_[k].version == old->GetVersion() && versions_[k].count == old->NumParams())
      oldDesc = &versions_[k];
  // Finds the old index for a current id and type, or -1. A parameter that kept its id but changed
  // from float to point is not matched and stays as the new block made it.
  auto oldIndexOf = [&](DWORD id, ParamType type) {
    if (!oldDesc) {
      int j = old->IndexOfID(id);
      return (j >= 0 && old->GetParameterType(j) == type) ? j : -1;
    }
    for (int j = 0; j < oldDesc->count; ++j)
      if (oldDesc->desc[j].id == id && oldDesc->desc[j].type == type) return j;
    return -1;
  };

  IParamBlock* nb = CreateParameterBlock(cur_->desc, cur_->count, cur_->version);
  for (int i = 0; i < nb->NumParams(); ++i) {
    const ParamType type = nb->GetParameterType(i);
    // An id at index 3 in the old layout may be at 1 in the new one, so j reads from the old block
    // and i writes to the new.
    int j = oldIndexOf(nb->GetParamID(i), type);
    // The stored value must also be readable as that type (a file may disagree with its
    // version's description).
    if (j < 0 || (IsPointType(type) != IsPointType(old->GetParameterType(j))) ||
        ((type == TYPE_FLOAT) != (old->GetParameterType(j) == TYPE_FLOAT)))
      continue;
    // GetValue needs an interval to narrow; the result is not used, as only the value at time 0 is
    // copied.
    Interval iv = FOREVER;
    switch (type) {
      case TYPE_FLOAT: {
        float v = 0;
        old->GetValue(j, 0, v, iv);
        nb->SetValue(i, 0, v);
        break;
      }
      case TYPE_INT:
      case TYPE_BOOL: {
        int v = 0;
        old->GetValue(j, 0, v, iv);
        nb->SetValue(i, 0, v);
        break;
      }
      case TYPE_RGBA:
      case TYPE_POINT3: {
        Point3 v;
        old->GetValue(j, 0, v, iv);
        nb->SetValue(i, 0, v);
        break;
      }
    }
    // Comes after the value: SetValue on a parameter with a controller would key it instead of
    // storing the constant. If SetController refuses, the value at time 0 remains.
    if (Control* c = old->GetController(j)) nb->SetController(i, c);
  }
  // Done last, since the old block's values and controllers are read until here and it may go away
  // once nothing refers to it.
  targ_->ReplaceReference(refNum_, nb);
}
