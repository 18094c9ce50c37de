// The four exports of a plug-in library, with C linkage. The file of a library that defines them
// includes this header, so the compiler holds each definition to the type the host calls it
// through (plugin_loader.h takes its function types from these declarations); every other symbol
// of a library stays out of its dynamic symbol table (cmake/veltra_plugin.cmake).
#pragma once

#include "host/geom.h"

class ClassDesc;

#define VELTRA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The library's description, shown in the plug-in list.
VELTRA_PLUGIN_EXPORT const char* LibDescription();
// How many class descriptors LibClassDesc answers.
VELTRA_PLUGIN_EXPORT int LibNumberClasses();
// The i-th class descriptor; null for an index without a class.
VELTRA_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i);
// The library's version; bits 8..15 hold the host API it was built for (ULONG: 32 bits).
VELTRA_PLUGIN_EXPORT ULONG LibVersion();
