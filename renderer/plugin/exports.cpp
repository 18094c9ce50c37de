// The four exports of the renderer library; every other symbol of the library is hidden.
//
// Library attach: the host stand-in loads the library with dlopen and has no module handle,
// custom-control or common-control registration to do, so attaching needs no code here.
#include "host/plugin_exports.h"
#include "plugin/class_desc.h"

#define VELTRA_EXPORT extern "C" __attribute__((visibility("default")))

VELTRA_EXPORT const char* LibDescription() { return veltra::LIBRARY_DESCRIPTION; }

VELTRA_EXPORT int LibNumberClasses() { return 1; }

VELTRA_EXPORT ClassDesc* LibClassDesc(int i) {
  return i == 0 ? veltra::GetRaytraceRendererDesc() : nullptr;
}

VELTRA_EXPORT ULONG LibVersion() { return veltra::LIBRARY_VERSION; }
