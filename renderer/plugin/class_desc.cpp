#include "plugin/class_desc.h"

#include <new>

#include "frame/raytrace_renderer.h"
#include "veltra/entry_guard.h"

namespace veltra {

void* RaytraceRendererClassDesc::Create(BOOL loading) {
  // A renderer that cannot be made (memory) is a null object.
  return GuardedEntry<void*>(PLUGIN_NAME, "Create", nullptr, [] {
    return static_cast<void*>(static_cast<Renderer*>(new (std::nothrow) RaytraceRenderer()));
  });
}

const char* RaytraceRendererClassDesc::ClassName() { return RAYTRACE_RENDERER_CLASS_NAME; }

Class_ID RaytraceRendererClassDesc::ClassID() { return RAYTRACE_RENDERER_CLASS_ID; }

ClassDesc* GetRaytraceRendererDesc() {
  static RaytraceRendererClassDesc desc;
  return &desc;
}

}  // namespace veltra
