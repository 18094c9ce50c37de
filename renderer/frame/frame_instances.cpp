/*
 * Builds the renderer's instance table and carries its entries through a frame. Creation turns a
 * node into one or more linked entries, and preparation gives each its time, evaluates it,
 * separates shared meshes and moves active ones to world space. The scene bounds read the boxes
 * that preparation leaves, so they must come after it. The remaining sweeps hand over to the
 * instances' own camera-space and teardown methods.
 */
#include "frame/frame_instances.h"

#include <new>

#include "frame/raytrace_renderer.h"
#include "scene/instance.h"

namespace veltra {

void createNodeInstances(RaytraceRenderer& r, INode* node) {
  const RenderContext& rc = r.rc;
  auto make = [&](int copyIndex) -> Instance* {
    ++r.creationCounter;
    InstancePtr made(new (std::nothrow)
                         Instance(node, &r.view(), &r, r.frameMaterialLibrary, r.creationCounter));
    if (!made) return nullptr;
    made->motionBlurType = node->MotBlur();
    made->blurCopyIndex = copyIndex;
    Instance* inst = r.adoptInstance(std::move(made));
    const int n = r.instanceTable.Count();
    // The new instance is last in the table, so the entry before it, at n - 2, gets the link; the
    // first instance has no predecessor.
    if (n > 1) r.instanceTable[n - 2]->next = inst;
    return inst;
  };

  const int kind = node->MotBlur();
  const bool objectBlur = kind == MOTION_BLUR_OBJECT && rc.objectMotionBlur;
  // Index -1 marks an instance outside object blur, which prepareInstances leaves at the frame
  // time. If this first allocation fails, nothing is counted for image blur.
  if (!make(objectBlur ? 0 : -1)) return;
  if (kind == MOTION_BLUR_IMAGE && rc.imageMotionBlur) {
    r.imageBlurNeeded = 1;
    ++r.imageBlurInstances;
  }
  // Copy 0 exists already, so 4 subdivisions add copies 1, 2 and 3, and a value of 1 or less adds
  // none.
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
  // so that meshes can be transformed in place (the copies read the one set of faces).
  if (!r.privateMeshCopies()) {
    // If A, B and C share M, the pass for A gives B and C their copies, then A its own, and M is
    // released at the end of that pass if one of them owned it. Inactive later sharers get copies
    // too.
    for (int i = 0; i < n; ++i) {
      Instance* inst = table[i];
      Mesh* shared = inst->mesh;
      if (!inst->active || !shared) continue;
      // The shared mesh when one of its sharers owned it: deleted once every sharer has its copy.
      std::unique_ptr<Mesh> original;
      bool sharedLater = false;
      for (int j = i + 1; j < n; ++j) {
        Instance* other = table[j];
        if (other->mesh != shared) continue;
        sharedLater = true;
        // Ownership moves out before adoptMesh replaces the owner's mesh, because M is still the
        // source for further copies.
        if (other->ownsMesh()) original = std::move(other->ownedMesh);
        other->adoptMesh(std::make_unique<Mesh>(shared->copySharingFaces()));
      }
      if (!sharedLater) continue;
      if (inst->ownsMesh()) original = std::move(inst->ownedMesh);
      inst->adoptMesh(std::make_unique<Mesh>(shared->copySharingFaces()));
    }
  }

  // Setup and world transform.
  for (int i = 0; i < n; ++i) {
    Instance* inst = table[i];
    if (!inst->setup()) {
      // Clearing active makes the bounds and enterCameraSpace skip this instance.
      inst->active = 0;
      continue;
    }
    inst->computeMatrices(rc.worldToCam);
    inst->mesh->buildNormals();
    // Taken before transformMesh, so this box is in object space, unlike worldBox.
    inst->obBox = inst->mesh->getBoundingBox();
    inst->transformMesh(inst->objToWorld, inst->normalObjToWorld, true);
    inst->meshSpace = MESH_SPACE_WORLD;
    inst->computeWorldBox();
  }
}

void computeSceneBounds(RaytraceRenderer& r) {
  // Starts inverted so that the first point sets both corners; with no active mesh, sceneBox stays
  // inverted.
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
