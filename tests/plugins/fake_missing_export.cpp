// A library that lacks LibClassDesc: the host must report it and skip it.
#include "fake_library.h"

FAKE_EXPORT const char* LibDescription() { return "Fake Library Without Classes"; }
FAKE_EXPORT int LibNumberClasses() { return 1; }
FAKE_EXPORT ULONG LibVersion() { return 0x09C40500; }
