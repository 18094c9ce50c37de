// A library that exports a fifth function next to the four: the export check must catch it.
#include "fake_library.h"

FAKE_EXPORT const char* LibDescription() { return "Fake Leaky Library"; }
FAKE_EXPORT int LibNumberClasses() { return 0; }
FAKE_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }
FAKE_EXPORT ULONG LibVersion() { return 0x09C40500; }
FAKE_EXPORT int FakeLeakedHelper() { return 42; }
