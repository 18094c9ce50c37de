// The material library's plug-in entry: its description, version and the three class
// descriptors through which the host creates the raytrace material and its map container.
//
// plugin/exports.cpp wraps these in the four C exports of the plug-in; the unit tests call them
// directly. Descriptors live as long as the library.
#pragma once

#include "host/object.h"

namespace veltra::material {

constexpr const char* LIB_DESCRIPTION = " Veltra 1.5 Material ";
constexpr unsigned long LIB_VERSION = 0x07D00500;
constexpr int LIB_NUM_CLASSES = 3;

// 0: RaytraceMtl ("Veltra", material); 1: RaytraceMtlMaps ("VT Texmaps", texture-map
// container); 2: RaytraceMtlMaps under the older container super class 0x0100, so that scene
// files that stored the container that way still load. Null for any other index.
ClassDesc* GetLibClassDesc(int i);

// Runs once per process when the library is first attached: prepares what the library's
// panels need from the host. Later calls do nothing.
void AttachLibrary();

}  // namespace veltra::material
