// The map pre-passes: before a frame's lines, the materials and maps of the active instances
// that render pictures of the scene for themselves (flat mirrors, automatic reflect/refract
// maps, pre-processing maps) are asked to build them, renderingIterations times.
//
// This file walks the material trees and decides which build each map or material is asked
// for. A build request calls the map's own BuildMaps with a MapRenderContext for the instance
// (or, when set, the renderer's mapBuildHook instead).
#pragma once

#include "host/mtl.h"

namespace veltra {

class RaytraceRenderer;
class Instance;

// Every iteration, every active instance with a material that is not render-hidden (or all with
// render-hidden objects on): walks its material. Returns 0 as soon as a build was stopped by the
// user, else 1.
int buildMaterialMaps(RaytraceRenderer& r);
// One material or map of an instance's tree, with the sub-material index (-1 for all).
int walkMaterialMaps(RaytraceRenderer& r, Instance* inst, MtlBase* m, int subIndex);
// The builds one material or map asks for by its own requirements.
int buildMaps(RaytraceRenderer& r, Instance* inst, MtlBase* m, int subIndex);

}  // namespace veltra
