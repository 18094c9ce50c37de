#include "host/paramblock.h"

namespace {
constexpr USHORT CHUNK_PB_VERSION = 0x0001;
constexpr USHORT CHUNK_PB_PARAM = 0x0002;
}  // namespace

IParamBlock::IParamBlock(const ParamBlockDescID* desc, int count, DWORD version)
    : version_(version) {
  params_.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    params_[size_t(i)].type = desc[i].type;
    params_[size_t(i)].animatable = desc[i].animatable;
    params_[size_t(i)].id = desc[i].id;
  }
}

IParamBlock::~IParamBlock() = default;

IParamBlock* CreateParameterBlock(const ParamBlockDescID* pdesc, int count, DWORD version) {
  return new IParamBlock(pdesc, count, version);
}

IParamBlock::Param* IParamBlock::At(int i) {
  assert1(i >= 0 && i < NumParams());
  if (i < 0 || i >= NumParams()) return nullptr;
  return &params_[size_t(i)];
}

ParamType IParamBlock::GetParameterType(int i) const {
  assert1(i >= 0 && i < NumParams());
  return params_[size_t(i)].type;
}

DWORD IParamBlock::GetParamID(int i) const {
  assert1(i >= 0 && i < NumParams());
  return params_[size_t(i)].id;
}

int IParamBlock::IndexOfID(DWORD id) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].id == id) return int(i);
  return -1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, float& v, Interval& valid) {
  Param* p = At(i);
  if (!p || p->type != TYPE_FLOAT) return 0;
  if (p->ctrl) p->ctrl->GetValue(t, &v, valid);
  else v = p->f[0];
  return 1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, int& v, Interval& valid) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_INT && p->type != TYPE_BOOL)) return 0;
  float f = p->f[0];
  if (p->ctrl) p->ctrl->GetValue(t, &f, valid);
  v = int(f);
  return 1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, Point3& v, Interval& valid) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_POINT3 && p->type != TYPE_RGBA)) return 0;
  if (p->ctrl) p->ctrl->GetValue(t, &v, valid);
  else v = Point3(p->f[0], p->f[1], p->f[2]);
  return 1;
}

BOOL IParamBlock::GetValue(int i, TimeValue t, Color& v, Interval& valid) {
  Point3 p;
  if (!GetValue(i, t, p, valid)) return 0;
  v = Color(p.x, p.y, p.z);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, float v) {
  Param* p = At(i);
  if (!p || p->type != TYPE_FLOAT) return 0;
  if (p->ctrl) p->ctrl->SetValue(t, &v);
  else p->f[0] = v;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, int v) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_INT && p->type != TYPE_BOOL)) return 0;
  float f = float(v);
  if (p->ctrl) p->ctrl->SetValue(t, &f);
  else p->f[0] = f;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  return 1;
}

BOOL IParamBlock::SetValue(int i, TimeValue t, const Point3& v) {
  Param* p = At(i);
  if (!p || (p->type != TYPE_POINT3 && p->type != TYPE_RGBA)) return 0;
  if (p->ctrl) {
    Point3 c = v;
    p->ctrl->SetValue(t, &c);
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

void IParamBlock::SetController(int i, Control* c) {
  Param* p = At(i);
  if (!p || (c && !p->animatable)) return;
  ReplaceReference(i, c);
}

Control* IParamBlock::Animate(int i) {
  Param* p = At(i);
  if (!p || !p->animatable) return nullptr;
  if (p->ctrl) return p->ctrl;
  Control* c;
  if (p->type == TYPE_POINT3 || p->type == TYPE_RGBA)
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

void IParamBlock::SetReference(int i, ReferenceTarget* r) {
  if (i >= 0 && i < NumParams()) params_[size_t(i)].ctrl = static_cast<Control*>(r);
}

ReferenceTarget* IParamBlock::Clone() {
  auto* b = new IParamBlock();
  b->version_ = version_;
  b->params_ = params_;
  for (Param& p : b->params_) p.ctrl = nullptr;
  for (int i = 0; i < NumParams(); ++i)
    if (params_[size_t(i)].ctrl)
      b->ReplaceReference(i, params_[size_t(i)].ctrl->Clone());
  return b;
}

int IParamBlock::Save(ISave* isave) {
  isave->BeginChunk(CHUNK_PB_VERSION);
  uint32_t v = version_, n = uint32_t(params_.size());
  isave->Write(&v, 4);
  isave->Write(&n, 4);
  isave->EndChunk();
  for (const Param& p : params_) {
    isave->BeginChunk(CHUNK_PB_PARAM);
    int32_t type = int32_t(p.type), anim = p.animatable;
    uint32_t id = p.id;
    isave->Write(&type, 4);
    isave->Write(&anim, 4);
    isave->Write(&id, 4);
    isave->Write(p.f, sizeof p.f);
    isave->EndChunk();
  }
  return IO_OK;
}

int IParamBlock::Load(ILoad* iload) {
  params_.clear();
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == CHUNK_PB_VERSION) {
      uint32_t v = 0, n = 0;
      res = iload->Read(&v, 4);
      if (res == IO_OK) res = iload->Read(&n, 4);
      version_ = v;
    } else if (iload->CurChunkID() == CHUNK_PB_PARAM) {
      Param p;
      int32_t type = 0, anim = 0;
      uint32_t id = 0;
      res = iload->Read(&type, 4);
      if (res == IO_OK) res = iload->Read(&anim, 4);
      if (res == IO_OK) res = iload->Read(&id, 4);
      if (res == IO_OK) res = iload->Read(p.f, sizeof p.f);
      if (type < TYPE_FLOAT || type > TYPE_BOOL) type = TYPE_FLOAT;
      p.type = ParamType(type);
      p.animatable = anim;
      p.id = id;
      params_.push_back(p);
    }
    iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  return res == IO_END ? IO_OK : res;
}

// ---------------------------------------------------------------------------------------------

void ParamBlockPLCB::proc(ILoad* iload) {
  auto* old = dynamic_cast<IParamBlock*>(targ_->GetReference(refNum_));
  if (!old || old->GetVersion() == cur_->version) return;
  IParamBlock* nb = CreateParameterBlock(cur_->desc, cur_->count, cur_->version);
  for (int i = 0; i < nb->NumParams(); ++i) {
    int j = old->IndexOfID(nb->GetParamID(i));
    if (j < 0 || old->GetParameterType(j) != nb->GetParameterType(i)) continue;
    Interval iv = FOREVER;
    switch (nb->GetParameterType(i)) {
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
    if (Control* c = old->GetController(j)) nb->SetController(i, c);
  }
  targ_->ReplaceReference(refNum_, nb);
}
