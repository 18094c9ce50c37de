#include "plugin/class_descs.h"

#include <mutex>

#include "params/raytrace_mtl.h"
#include "resources/string_table.h"
#include "veltra/entry_guard.h"

namespace veltra::material {

namespace {

class RaytraceMtlClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  // A material for a new scene object is reset to the defaults; one for loading stays empty
  // until the file fills it.
  // A material that cannot be made (memory) is a null object.
  void* Create(BOOL loading) override {
    return GuardedEntry<void*>("veltramtl", "Create", nullptr, [&] {
      return static_cast<void*>(static_cast<Animatable*>(new RaytraceMtl(loading)));
    });
  }
  const char* ClassName() override { return GetString(IDS_CLASS_NAME); }
  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  Class_ID ClassID() override { return RAYTRACE_MTL_CLASS_ID; }
  const char* Category() override { return ""; }
};

class RaytraceMtlMapsClassDesc : public ClassDesc {
 public:
  explicit RaytraceMtlMapsClassDesc(SClass_ID sclass) : sclass_(sclass) {}
  int IsPublic() override { return 0; }
  void* Create(BOOL) override {
    return GuardedEntry<void*>("veltramtl", "Create", nullptr, [] {
      return static_cast<void*>(static_cast<Animatable*>(new RaytraceMtlMaps()));
    });
  }
  const char* ClassName() override { return RAYTRACE_MTL_MAPS_CLASS_NAME; }
  SClass_ID SuperClassID() override { return sclass_; }
  Class_ID ClassID() override { return RAYTRACE_MTL_MAPS_CLASS_ID; }
  const char* Category() override { return ""; }

 private:
  SClass_ID sclass_;
};

}  // namespace

ClassDesc* GetLibClassDesc(int i) {
  static RaytraceMtlClassDesc mtlDesc;
  static RaytraceMtlMapsClassDesc mapsDesc(TEXMAP_CONTAINER_CLASS_ID);
  static RaytraceMtlMapsClassDesc oldMapsDesc(OLD_TEXMAP_CONTAINER_CLASS_ID);
  switch (i) {
    case 0:
      return &mtlDesc;
    case 1:
      return &mapsDesc;
    case 2:
      return &oldMapsDesc;
    default:
      return nullptr;
  }
}

void AttachLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // TODO: initialise the host's custom controls and common controls for the editor panels
    // once the host offers its headless control model; until then the library needs nothing.
  });
}

}  // namespace veltra::material
