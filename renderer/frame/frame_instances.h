// The per-frame sweeps over the renderer's instance table: time, evaluation, shared meshes and
// setup with the world transform; the scene bounds; the camera-space phase of a pass; and the
// frame teardown back to object space. All run on the main thread while no worker runs.
#pragma once

#include "host/node.h"
#include "host/time.h"

namespace veltra {

class RaytraceRenderer;

// Creates the instances of one accepted node during the scene scan (object-motion-blur copies
// included) and appends them to the instance table.
void createNodeInstances(RaytraceRenderer& r, INode* node);

// The four sweeps of a frame at t: after them every active instance has its own mesh in world
// space with its matrices, worldBox and hitEpsilon.
void prepareInstances(RaytraceRenderer& r, TimeValue t);
// The union of the active instances' worldBoxes, each bound pushed out by 1e-10 (sceneBox).
void computeSceneBounds(RaytraceRenderer& r);
// Every active instance into the camera space of the pass, and back to world space.
void enterCameraSpace(RaytraceRenderer& r);
void leaveCameraSpace(RaytraceRenderer& r);
// Every prepared mesh back to object space; faceRecords freed.
void teardownInstances(RaytraceRenderer& r);

}  // namespace veltra
