// Helpers of the material tests: owning pointers for host objects, the raytrace-renderer switch,
// a dependent that counts change messages, a current renderer with a
// chosen class name, and a save/load round trip of a material with its references restored by
// hand (as the host's scene loader would).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/render.h"
#include "params/raytrace_mtl.h"

namespace veltra::material::test {

struct DeleteMeDeleter {
  void operator()(ReferenceMaker* m) const {
    if (m) m->DeleteMe();
  }
};
using MtlPtr = std::unique_ptr<RaytraceMtl, DeleteMeDeleter>;

// A material as the host creates it through the class descriptor (reset, or for loading), held
// by the pointer.
MtlPtr NewMtl(bool loading = false);

// Sets raytracerActive for the life of the scope, and clears it again.
class RaytraceScope {
 public:
  explicit RaytraceScope(bool active = true);
  ~RaytraceScope();
};

// A dependent of a target that counts the REFMSG_CHANGE messages it receives.
class ChangeCounter : public ReferenceMaker {
 public:
  explicit ChangeCounter(ReferenceTarget* target) { ReplaceReference(0, target); }
  ~ChangeCounter() override { DeleteAllRefs(); }
  SClass_ID SuperClassID() override { return 0xfffe; }
  int NumRefs() override { return 1; }
  ReferenceTarget* GetReference(int) override { return target_; }
  void SetReference(int, ReferenceTarget* r) override { target_ = r; }
  RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage m) override {
    if (m == REFMSG_CHANGE) ++changes;
    return REF_SUCCEED;
  }
  int changes = 0;

 private:
  ReferenceTarget* target_ = nullptr;
};

// A renderer that only has a class name; made the host's current renderer for the scope.
class NamedRenderer : public Renderer {
 public:
  explicit NamedRenderer(std::string name);
  ~NamedRenderer() override;
  void GetClassName(CStr& s) override { s = name_; }
  int Open(INode*, INode*, ViewParams*, RendParams&, HWND, DefaultLight*, int) override {
    return 1;
  }
  int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*,
             ViewParams*) override {
    return 1;
  }
  void Close(HWND) override {}
  RendParamDlg* CreateParamDialog(IRendParams*, BOOL) override { return nullptr; }
  void ResetParams() override {}

 private:
  std::string name_;
  Renderer* previous_;
};

// Saves the material, its parameter block, its map container and the amount controllers into
// one stream (a chunk each, as the host's object table), loads them into new objects, restores
// the references by hand (maps are shared with the original) and runs the post-load steps.
MtlPtr SaveAndReload(RaytraceMtl& mtl);

// Loads a material from hand-made chunks with the given parameter block and map container as
// its references, and runs the post-load steps. The block and container are taken over.
MtlPtr LoadWithRefs(const std::vector<uint8_t>& mtlChunks, IParamBlock* pblock,
                    RaytraceMtlMaps* maps, IOResult* result = nullptr);

}  // namespace veltra::material::test
