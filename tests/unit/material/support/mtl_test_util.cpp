/*
 * Builds raytrace materials through the library's class descriptors and rebuilds them from bytes.
 * A round trip writes a list of objects to chunks, reads them into blanks of the same kinds in the
 * same order, joins the blanks by reference number, and then runs the post-load callbacks. The
 * renderer helpers change global state in their constructors and put it back in their destructors,
 * so nested scopes must end in reverse order.
 */
#include "support/mtl_test_util.h"

#include "host/storage.h"
#include "plugin/class_descs.h"
#include "protocol/render_protocol.h"

namespace veltra::material::test {

MtlPtr NewMtl(bool loading) {
  auto* a = static_cast<Animatable*>(GetLibClassDesc(0)->Create(loading ? 1 : 0));
  // The test owns the material, as the host's scene does: dependents letting go do not delete it.
  a->SetAFlag(A_HELD_BY_HOST);
  return MtlPtr(dynamic_cast<RaytraceMtl*>(a));
}

RaytraceScope::RaytraceScope(bool active) { raytracerActive.store(active ? 1 : 0); }
RaytraceScope::~RaytraceScope() { raytracerActive.store(0); }

NamedRenderer::NamedRenderer(std::string name) : name_(std::move(name)) {
  previous_ = GetCoreInterface()->GetCurrentRenderer();
  GetCoreInterface()->SetCurrentRenderer(this);
  SetAFlag(A_HELD_BY_HOST);
}
NamedRenderer::~NamedRenderer() { GetCoreInterface()->SetCurrentRenderer(previous_); }

namespace {

// Writes each object's Save into its own chunk.
std::vector<uint8_t> SaveObjects(const std::vector<ReferenceMaker*>& objects) {
  ISave isave;
  for (ReferenceMaker* o : objects) {
    isave.BeginChunk(0x0100);
    o->Save(&isave);
    isave.EndChunk();
  }
  return isave.Bytes();
}

// Reads the chunks back into the blanks, in order.
IOResult LoadObjects(ILoad& iload, const std::vector<ReferenceMaker*>& blanks) {
  for (ReferenceMaker* o : blanks) {
    IOResult res = iload.OpenChunk();
    if (res != IO_OK) return res;
    res = o->Load(&iload);
    if (res != IO_OK) return res;
    iload.CloseChunk();
  }
  return IO_OK;
}

}  // namespace

MtlPtr SaveAndReload(RaytraceMtl& mtl) {
  // The list order is the stream order: material, block, maps, then the present controllers by
  // rising slot. The blanks below must repeat it, since chunks are matched by position.
  std::vector<ReferenceMaker*> objects = {&mtl, mtl.pblock, mtl.maps};
  std::vector<int> ctrlSlots;
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    if (mtl.maps->slots[k].amountCtrl) {
      objects.push_back(mtl.maps->slots[k].amountCtrl);
      ctrlSlots.push_back(k);
    }
  std::vector<uint8_t> bytes = SaveObjects(objects);

  MtlPtr m = NewMtl(true);
  auto* pb = new IParamBlock();
  auto* maps =
      dynamic_cast<RaytraceMtlMaps*>(static_cast<Animatable*>(GetLibClassDesc(1)->Create(1)));
  std::vector<ReferenceMaker*> blanks = {m.get(), pb, maps};
  std::vector<FloatControl*> ctrls;
  for (size_t i = 0; i < ctrlSlots.size(); ++i) {
    ctrls.push_back(new FloatControl());
    blanks.push_back(ctrls.back());
  }
  ILoad iload(bytes, "round trip");
  if (LoadObjects(iload, blanks) != IO_OK) return nullptr;
  m->ReplaceReference(0, pb);
  m->ReplaceReference(1, maps);
  // Slot k has its amount controller at reference 2k and its map at 2k + 1, so slot 3 uses 6 and
  // 7.
  for (size_t i = 0; i < ctrlSlots.size(); ++i) maps->ReplaceReference(2 * ctrlSlots[i], ctrls[i]);
  for (int k = 0; k < NUM_MAP_SLOTS; ++k)
    if (mtl.maps->slots[k].map) maps->ReplaceReference(2 * k + 1, mtl.maps->slots[k].map);
  // Runs once the references are in place, so the callbacks see a connected material.
  iload.RunPostLoadCallbacks();
  return m;
}

MtlPtr LoadWithRefs(const std::vector<uint8_t>& mtlChunks, IParamBlock* pblock,
                    RaytraceMtlMaps* maps, IOResult* result) {
  MtlPtr m = NewMtl(true);
  ILoad iload(mtlChunks, "hand-made material");
  // Load reads straight from the stream without OpenChunk, so the bytes must not be wrapped in an
  // object chunk as SaveObjects does.
  IOResult res = m->Load(&iload);
  if (result) *result = res;
  if (pblock) m->ReplaceReference(0, pblock);
  if (maps) m->ReplaceReference(1, maps);
  // A failed load still attaches the references and returns the material, but skips the callbacks.
  if (res == IO_OK) iload.RunPostLoadCallbacks();
  return m;
}

}  // namespace veltra::material::test
