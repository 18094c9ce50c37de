// A library built for another plug-in API (4 in bits 8..15): the host must refuse it.
#include "fake_library.h"

namespace {
fake::Desc<HelperObject> helperDesc("Fake Old Helper", Class_ID(0x7e570002, 1), 1);
}  // namespace

FAKE_EXPORT const char* LibDescription() { return "Fake Old Library"; }
FAKE_EXPORT int LibNumberClasses() { return 1; }
FAKE_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? &helperDesc : nullptr; }
FAKE_EXPORT ULONG LibVersion() { return 0x09C40400; }
