/*
 * Stores the name and gbufID_ of a material or map as chunks, supplies fallback evaluation
 * helpers, and keeps a library list in which a pointer appears at most once. SaveBase and LoadBase
 * must agree on the chunk IDs and on the four-byte integer.
 */
#include "host/mtl.h"

#include <algorithm>

#include "host/storage.h"

CStr MtlBase::GetFullName() {
  CStr cls;
  GetClassName(cls);
  CStr s;
  s.printf("%s (%s)", name_.c_str(), cls.c_str());
  return s;
}

namespace {
constexpr USHORT CHUNK_MTLBASE_NAME = 0x4001;
constexpr USHORT CHUNK_MTLBASE_GBUF = 0x4002;
}  // namespace

int MtlBase::SaveBase(ISave* isave) {
  isave->BeginChunk(CHUNK_MTLBASE_NAME);
  isave->WriteCString(name_.c_str());
  isave->EndChunk();
  isave->BeginChunk(CHUNK_MTLBASE_GBUF);
  int32_t id = gbufID_;
  isave->Write(&id, 4);
  isave->EndChunk();
  return IO_OK;
}

int MtlBase::LoadBase(ILoad* iload) {
  IOResult res;
  // Chunks may come in any order until IO_END, which is reported as IO_OK. An unknown chunk leaves
  // res at IO_OK and is simply closed; a failed read is returned only after CloseChunk, so opens
  // and closes stay paired.
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == CHUNK_MTLBASE_NAME) {
      res = iload->ReadCString(name_);
    } else if (iload->CurChunkID() == CHUNK_MTLBASE_GBUF) {
      int32_t id = 0;
      res = iload->Read(&id, 4);
      gbufID_ = id;
    }
    iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  return res == IO_END ? IO_OK : res;
}

float Texmap::EvalMono(ShadeContext& sc) {
  AColor c = EvalColor(sc);
  // Alpha is ignored: (0.2, 0.4, 0.9) gives 0.5.
  return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

AColor ShadeContext::EvalEnvironMap(Texmap* map, Point3 dir) {
  if (!map) return AColor(0, 0, 0, 0);
  Point3 v = V();
  SetView(dir);
  AColor c = map->EvalColor(*this);
  // The map was evaluated on this same context, so the caller's view has to be put back.
  SetView(v);
  return c;
}

int MtlBaseLib::AddMtl(MtlBase* m) {
  int at = FindMtl(m);
  if (at >= 0) return at;
  list_.push_back(m);
  return Count() - 1;
}

int MtlBaseLib::FindMtl(MtlBase* m) const {
  auto it = std::find(list_.begin(), list_.end(), m);
  return it == list_.end() ? -1 : int(it - list_.begin());
}

// Drops the list entry without deleting the object; later indices move down by one.
void MtlBaseLib::Remove(MtlBase* m) {
  auto it = std::find(list_.begin(), list_.end(), m);
  if (it != list_.end()) list_.erase(it);
}
