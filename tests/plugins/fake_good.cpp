// A well-formed plug-in library with a public and a private class.
#include "fake_library.h"

namespace {
fake::Desc<TriObject> meshDesc("Fake Mesh", Class_ID(0x7e570001, 1), 1);
fake::Desc<HelperObject> helperDesc("Fake Helper", Class_ID(0x7e570001, 2), 0);
}  // namespace

FAKE_EXPORT const char* LibDescription() { return "Fake Good Library"; }
FAKE_EXPORT int LibNumberClasses() { return 2; }
FAKE_EXPORT ClassDesc* LibClassDesc(int i) {
  return i == 0 ? static_cast<ClassDesc*>(&meshDesc) : i == 1 ? &helperDesc : nullptr;
}
FAKE_EXPORT ULONG LibVersion() { return 0x09C40500; }
