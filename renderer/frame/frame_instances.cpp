#include "frame/frame_instances.h"

#include <new>

#include "frame/raytrace_renderer.h"
#include "scene/instance.h"

namespace veltra {

void createNodeInstances(RaytraceRenderer& r, INode* node) {
  const RenderContext& rc = r.rc;
  auto make = [&](int copyIndex) -> Instance* {
    ++r.creationCounter;
    Instance* inst =
        new (std::nothrow) Instance(node, &r.view(), &r, r.frameMaterialLibrary, r.creationCounter);
    if (!inst) return nullptr;
    inst->motionBlurType = node->MotBlur();
    inst->blurCopyIndex = copyIndex;
    if (r.instanceTable.Count() > 0) r.instanceTable[r.instanceTable.Count() - 1]->next = inst;
    r.instanceTable.Append(inst);
    return inst;
  };

  const int kind = node->MotBlur();
  const bool objectBlur = kind == MOTION_BLUR_OBJECT && rc.objectMotionBlur;
  if (!make(objectBlur ? 0 : -1)) return;
  if (kind == MOTION_BLUR_IMAGE && rc.imageMotionBlur) {
    r.imageBlurNeeded = 1;
    ++r.imageBlurInstances;
  }
  if (objectBlur)
    for (int i = 1; i < rc.objectBlurSubdivisions; ++i) make(i);
}

void prepareInstances(RaytraceRenderer& r, TimeValue t) {
  RenderContext& rc = r.rc;
  Tab<Instance*>& table = r.instanceTable;
  const int n = table.Count();

  // Time: blur copies spread over the shutter around t.
  const int span = int(double(GetTicksPerFrame()) * double(rc.objectBlurDuration) *
                       double(rc.frameDurationFrames));
  for (int i = 0; i < n; ++i) {
    Instance* inst = table[i];
    inst->renderTime = t;
    if (inst->motionBlurType == MOTION_BLUR_OBJECT && rc.objectMotionBlur &&
        inst->blurCopyIndex >= 0)
      inst->renderTime =
          Instance::blurCopyTime(t, inst->blurCopyIndex, rc.objectBlurSubdivisions, span);
  }
  r.faceCount = 0;
  r.vertexCount = 0;

  // Evaluation.
  for (int i = 0; i < n; ++i) {
    Instance* inst = table[i];
    Interval valid = FOREVER;
    if (inst->mtl) inst->mtl->Update(inst->renderTime, valid);
    inst->nodeID = i;
    inst->evaluate(inst->renderTime, r.renderView);
  }

  // Shared meshes: every instance that shares its mesh with a later one gets a private copy,
  // so that meshes can be transformed in place.
  if (!r.privateMeshCopies()) {
    for (int i = 0; i < n; ++i) {
      Instance* inst = table[i];
      Mesh* shared = inst->mesh;
      if (!inst->active || !shared) continue;
      bool sharedLater = false, owned = inst->ownsMesh != 0;
      for (int j = i + 1; j < n; ++j) {
        Instance* other = table[j];
        if (other->mesh != shared) continue;
        sharedLater = true;
        owned = owned || other->ownsMesh;
        other->mesh = new Mesh(*shared);
        other->ownsMesh = 1;
      }
      if (!sharedLater) continue;
      inst->mesh = new Mesh(*shared);
      inst->ownsMesh = 1;
      if (owned) delete shared;
    }
  }

  // Setup and world transform.
  for (int i = 0; i < n; ++i) {
    Instance* inst = table[i];
    if (!inst->setup()) {
      inst->active = 0;
      continue;
    }
    inst->computeMatrices(rc.worldToCam);
    inst->mesh->buildNormals();
    inst->obBox = inst->mesh->getBoundingBox();
    inst->transformMesh(inst->objToWorld, inst->normalObjToWorld, true);
    inst->meshSpace = MESH_SPACE_WORLD;
    inst->computeWorldBox();
  }
}

void computeSceneBounds(RaytraceRenderer& r) {
  Box3 b(Point3(1e8f, 1e8f, 1e8f), Point3(-1e8f, -1e8f, -1e8f));
  for (Instance* inst : r.instanceTable) {
    if (!inst->active || !inst->mesh) continue;
    Box3 w = inst->worldBox;
    w.EnlargeBy(1e-10f);
    b += w.pmin;
    b += w.pmax;
  }
  r.sceneBox = b;
}

void enterCameraSpace(RaytraceRenderer& r) {
  for (Instance* inst : r.instanceTable)
    if (inst->active) inst->enterCameraSpace();
}

void leaveCameraSpace(RaytraceRenderer& r) {
  for (Instance* inst : r.instanceTable) inst->leaveCameraSpace();
}

void teardownInstances(RaytraceRenderer& r) {
  for (Instance* inst : r.instanceTable) inst->teardown();
}

}  // namespace veltra
