// The multi/sub-object material: a list of sub-materials chosen per face by material id.
#include <algorithm>
#include <cstdint>

#include "host/builtin/materials.h"
#include "host/chunks.h"

using namespace veltra;

namespace {
constexpr int kMaxSubs = 1000;
constexpr USHORT CHUNK_BASE = 0x4000;
constexpr USHORT CHUNK_COUNT = 0x5000;
}  // namespace

// The references are dropped here because in a base destructor virtual calls would no longer reach
// this class's overrides, and subs would be gone.
MultiMtl::~MultiMtl() { DeleteAllRefs(); }

// Wraps any id onto the list: with 5 slots, 7 picks slot 2 and -1 picks slot 4, since the
// remainder of a negative number is negative or zero in C++. The result is null for an empty list
// or an empty slot, so callers must check it.
Mtl* MultiMtl::Pick(int mtlNum) {
  const int n = int(subs.size());
  if (n == 0) return nullptr;
  int i = mtlNum % n;
  return subs[size_t(i < 0 ? i + n : i)];
}

ULONG MultiMtl::Requirements(int subMtlNum) {
  // A negative number asks for the union over all sub-materials; otherwise the one picked answers.
  if (subMtlNum >= 0) {
    Mtl* m = Pick(subMtlNum);
    return m ? m->Requirements(subMtlNum) : 0;
  }
  ULONG r = 0;
  for (Mtl* m : subs)
    if (m) r |= m->Requirements(-1);
  return r;
}

void MultiMtl::Update(TimeValue t, Interval& valid) {
  for (Mtl* m : subs)
    if (m) m->Update(t, valid);
}

Color MultiMtl::GetAmbient(int n, BOOL b) {
  Mtl* m = Pick(n);
  // The id is passed on unwrapped so that a nested multi-material can wrap it by its own count: id
  // 7 picks slot 2 of 5 here, then slot 1 of 3 inside.
  return m ? m->GetAmbient(n, b) : Color(0, 0, 0);
}
Color MultiMtl::GetDiffuse(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->GetDiffuse(n, b) : Color(0, 0, 0);
}
Color MultiMtl::GetSpecular(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->GetSpecular(n, b) : Color(0, 0, 0);
}
float MultiMtl::GetShininess(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->GetShininess(n, b) : 0.0f;
}
float MultiMtl::GetShinStr(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->GetShinStr(n, b) : 0.0f;
}
float MultiMtl::GetXParency(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->GetXParency(n, b) : 0.0f;
}
float MultiMtl::WireSize(int n, BOOL b) {
  Mtl* m = Pick(n);
  return m ? m->WireSize(n, b) : 1.0f;
}

void MultiMtl::Shade(ShadeContext& sc) {
  if (Mtl* m = Pick(sc.mtlNum)) {
    m->Shade(sc);
    return;
  }
  // With no material to pick, the surface comes out black and opaque.
  sc.out.c = Color(0, 0, 0);
  sc.out.t = Color(0, 0, 0);
}

Mtl* MultiMtl::GetSubMtl(int i) {
  return i >= 0 && i < int(subs.size()) ? subs[size_t(i)] : nullptr;
}

void MultiMtl::SetSubMtl(int i, Mtl* m) {
  assert1(i >= 0 && i < int(subs.size()));
  if (i >= 0 && i < int(subs.size())) ReplaceReference(i, m);
}

void MultiMtl::SetNumSubMtls(int n) {
  n = std::clamp(n, 0, kMaxSubs);
  // Surplus references are dropped before the resize, while their indexes are still valid for
  // SetReference. Slots gained by growing start out null.
  for (int i = int(subs.size()) - 1; i >= n; --i)
    if (subs[size_t(i)]) DeleteReference(i);
  subs.resize(size_t(n), nullptr);
}

ReferenceTarget* MultiMtl::GetReference(int i) { return GetSubMtl(i); }

void MultiMtl::SetReference(int i, ReferenceTarget* r) {
  // The cast is unchecked, so the caller must pass an Mtl or null.
  if (i >= 0 && i < int(subs.size())) subs[size_t(i)] = static_cast<Mtl*>(r);
}

ReferenceTarget* MultiMtl::Clone() {
  auto* m = new MultiMtl();
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  // The slots must exist before the loop, because SetSubMtl refuses an index past the end.
  m->SetNumSubMtls(NumSubMtls());
  for (int i = 0; i < NumSubMtls(); ++i)
    if (Mtl* s = subs[size_t(i)]) {
      ReferenceTarget* c = s->Clone();
      m->SetSubMtl(i, static_cast<Mtl*>(c ? c : s));
    }
  return m;
}

int MultiMtl::Save(ISave* s) {
  s->BeginChunk(CHUNK_BASE);
  SaveBase(s);
  s->EndChunk();
  // Just the number of slots is written here, not the sub-materials; Load recreates that many
  // slots.
  chunks::Put(s, CHUNK_COUNT, int32_t(subs.size()));
  return IO_OK;
}

int MultiMtl::Load(ILoad* l) {
  return chunks::ForEach(l, [&](USHORT id) -> IOResult {
    if (id == CHUNK_BASE) return LoadBase(l);
    if (id != CHUNK_COUNT) return IO_OK;
    int n = 0;
    IOResult r = chunks::GetInt(l, n);
    if (r != IO_OK) return r;
    // Checked here because SetNumSubMtls would quietly clamp a bad count instead of reporting it.
    if (n < 0 || n > kMaxSubs) return IO_ERROR;
    SetNumSubMtls(n);
    return IO_OK;
  });
}
