// The four C exports of the material plug-in; everything else in the library is hidden.
#include "host/plugin_exports.h"
#include "plugin/class_descs.h"

#define VELTRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The library's first process attach.
__attribute__((constructor)) void OnAttach() { veltra::material::AttachLibrary(); }
}  // namespace

VELTRA_EXPORT const char* LibDescription() { return veltra::material::LIB_DESCRIPTION; }

VELTRA_EXPORT int LibNumberClasses() { return veltra::material::LIB_NUM_CLASSES; }

VELTRA_EXPORT ClassDesc* LibClassDesc(int i) { return veltra::material::GetLibClassDesc(i); }

VELTRA_EXPORT ULONG LibVersion() { return veltra::material::LIB_VERSION; }
