// The material's operations that the host and the renderer call, each under the plug-in
// boundary's guard (shared/include/veltra/entry_guard.h): an exception thrown below one of them
// is written to the host's log ("Render Error!:  veltramtl OPERATION: what") and the operation
// answers its failure instead of passing the exception on.
#include "params/raytrace_mtl.h"
#include "veltra/entry_guard.h"

namespace veltra::material {

namespace {
constexpr const char* PLUGIN_NAME = "veltramtl";
}  // namespace

ReferenceTarget* RaytraceMtl::Clone() {
  return GuardedEntry<ReferenceTarget*>(PLUGIN_NAME, "Clone", nullptr,
                                        [&] { return cloneMaterial(); });
}

int RaytraceMtl::Save(ISave* isave) {
  return GuardedEntry(PLUGIN_NAME, "Save", int(IO_ERROR), [&] { return saveChunks(isave); });
}

int RaytraceMtl::Load(ILoad* iload) {
  return GuardedEntry(PLUGIN_NAME, "Load", int(IO_ERROR), [&] { return loadChunks(iload); });
}

void RaytraceMtl::Update(TimeValue t, Interval& valid) {
  // A failed update leaves the cache invalid, so the next Update tries again.
  if (!GuardedEntry(PLUGIN_NAME, "Update", 0, [&] { return updateCache(t, valid), 1; }))
    ivalid = NEVER;
}

int RaytraceMtl::RenderBegin(TimeValue t, ULONG flagsValue) {
  return GuardedEntry(PLUGIN_NAME, "RenderBegin", 0, [&] { return renderBegin(t, flagsValue); });
}

int RaytraceMtl::RenderEnd(TimeValue t) {
  return GuardedEntry(PLUGIN_NAME, "RenderEnd", 0, [&] { return renderEnd(t); });
}

void RaytraceMtl::Shade(ShadeContext& sc) {
  // Any worker thread. A failed shade answers a black, opaque surface.
  try {
    shadeSurface(sc);
    return;
  } catch (const std::bad_alloc&) {
    if (shadeFailures_.fetch_add(1) == 0) ReportEntryFailure(PLUGIN_NAME, "Shade", "out of memory");
  } catch (const std::exception& e) {
    if (shadeFailures_.fetch_add(1) == 0) ReportEntryFailure(PLUGIN_NAME, "Shade", e.what());
  } catch (...) {
    if (shadeFailures_.fetch_add(1) == 0)
      ReportEntryFailure(PLUGIN_NAME, "Shade", "unknown exception");
  }
  sc.out.c = Color(0, 0, 0);
  sc.out.t = Color(0, 0, 0);
}

float RaytraceMtl::EvalDisplacement(ShadeContext& sc) {
  return GuardedEntry(PLUGIN_NAME, "EvalDisplacement", 0.0f, [&] { return evalDisplacement(sc); });
}

}  // namespace veltra::material
