// The renderer object's life: construction, clone, parameter storage, Open with the scene
// scan, Close, the render notifications and the missing-map check.
#include "frame/raytrace_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "dialog/renderer_param_dialog.h"
#include "frame/frame_instances.h"
#include "frame/phase_clock.h"
#include "octree/scene_octree.h"
#include "sampling/first_hit_pass.h"
#include "sampling/line_renderer.h"
#include "sampling/sample_counts.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"
#include "state/worker_pool.h"
#include "veltra/entry_guard.h"

namespace veltra {

namespace {

// Adds every texture map reachable from root to the library.
void addReachableMaps(Animatable* root, MtlBaseLib& lib) {
  // A null root adds nothing, so openJob can pass the environment map and the atmosphere without
  // testing them first.
  if (!root) return;
  ForEachReachable(root, [&](Animatable* a) {
    // The class ID test comes before the cast because the walk also reaches objects that are not
    // texture maps, such as nodes, for which the cast would be invalid.
    if (a->SuperClassID() == TEXMAP_CLASS_ID) lib.AddMtl(static_cast<MtlBase*>(a));
  });
}

// Searches depth first through the sub-materials and stops at the first hit. The class name needs
// only to contain the word, so a longer name with a prefix or suffix matches too. Empty
// sub-material slots count as no match.
bool hasLightscapeMaterial(Mtl* m) {
  if (!m) return false;
  CStr className;
  m->GetClassName(className);
  if (className.find("Lightscape") != std::string::npos) return true;
  for (int i = 0; i < m->NumSubMtls(); ++i)
    if (hasLightscapeMaterial(m->GetSubMtl(i))) return true;
  return false;
}

// Collects the names of missing files once each.
class MissingNames : public NameEnumCallback {
 public:
  void RecordName(const char* name) override {
    // FindName answers below zero for an unknown name, so a map file shared by several objects
    // appears once in the list. Null and empty names are dropped.
    if (name && *name && names.FindName(name) < 0) names.AddName(name);
  }
  NameTab names;
};

// Asks every map of the tree to load its files: a map, then its active sub-maps; a material's
// sub-maps, then its sub-materials.
void loadMapFilesBelow(MtlBase* m, TimeValue t) {
  if (!m) return;
  // Only texture maps are asked to load here; a material merely passes the request on to its maps
  // and sub-materials.
  if (m->SuperClassID() == TEXMAP_CLASS_ID) m->LoadMapFiles(t);
  // A sub-map that is switched off is skipped together with everything below it, so files used
  // solely by that branch are not loaded.
  for (int i = 0; i < m->NumSubTexmaps(); ++i)
    if (m->SubTexmapOn(i)) loadMapFilesBelow(m->GetSubTexmap(i), t);
  if (m->SuperClassID() == MATERIAL_CLASS_ID) {
    Mtl* mat = static_cast<Mtl*>(m);
    for (int i = 0; i < mat->NumSubMtls(); ++i) loadMapFilesBelow(mat->GetSubMtl(i), t);
  }
}

// The "Missing Maps" dialog: 1 for Continue, 0 for Cancel or a closed window.
int runMissingMapsDialog(const NameTab& names) {
  ModalDialog dialog;
  dialog.resourceId = 107;
  dialog.title = "Missing Maps";
  DialogControl list;
  list.id = 1001;
  list.kind = "listbox";
  for (int i = 0; i < names.Count(); ++i) list.items.push_back(names[i]);
  DialogControl go;
  go.id = IDOK;
  go.kind = "button";
  go.text = "Continue";
  DialogControl cancel;
  cancel.id = IDCANCEL;
  cancel.kind = "button";
  cancel.text = "Cancel";
  dialog.controls = {list, go, cancel};
  dialog.defaultButton = IDOK;
  dialog.centred = true;
  dialog.onCommand = [](int id) { return id == IDOK ? 1 : 0; };
  return RunModalDialog(GetCoreInterface()->GetMainWindow(), dialog);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, clone, storage, interfaces

RaytraceRenderer::RaytraceRenderer() {
  viewParams.projType = PROJ_PERSPECTIVE;
  renderView.projType = -1;
  // The view points at this object's own context. Clone builds its copy through this constructor
  // and then assigns just rc, so the copy's view keeps pointing at the copy's context.
  renderView.rc = &rc;
  rc.renderer = this;
}

RaytraceRenderer::~RaytraceRenderer() {
  // A renderer deleted in the middle of a job ends the job first.
  if (opened) Close(nullptr);
}

ReferenceTarget* RaytraceRenderer::Clone() {
  // The null argument is the answer when something inside throws. The unique_ptr frees the
  // half-made copy in that case and gives up ownership only at the final release.
  return GuardedEntry<ReferenceTarget*>(PLUGIN_NAME, "Clone", nullptr, [&]() -> ReferenceTarget* {
    std::unique_ptr<RaytraceRenderer> copy(new (std::nothrow) RaytraceRenderer());
    if (!copy) return nullptr;
    copy->rc = rc;
    // The assignment above also copied the back pointer to the source renderer; without this line
    // the clone's context would work on the original.
    copy->rc.renderer = copy.get();
    // Objects of a job belong to this renderer, never to the copy.
    copy->rc.firstHitObject = nullptr;
    copy->rc.cameraProjection = nullptr;
    return copy.release();
  });
}

int RaytraceRenderer::Save(ISave* isave) {
  return GuardedEntry(PLUGIN_NAME, "Save", int(IO_ERROR),
                      [&] { return SaveParameters(rc, isave); });
}

int RaytraceRenderer::Load(ILoad* iload) {
  return GuardedEntry(PLUGIN_NAME, "Load", int(IO_ERROR),
                      [&] { return LoadParameters(rc, iload); });
}

void* RaytraceRenderer::GetInterface(ULONG id) {
  // The result travels as void*, so each branch first converts to the exact interface type. A
  // caller must cast back to that same type. Unknown IDs go to the base class.
  if (id == I_PARAMETER_NAMES) return static_cast<IParameterNames*>(&parameterNames);
  if (id == I_RENDER_STATISTICS) return static_cast<IRenderStatistics*>(&statistics);
  if (id == I_RENDER_STOP) return static_cast<IRenderStop*>(&stopper);
  return Renderer::GetInterface(id);
}

// Raises the flag and returns at once, without waiting for the pass to end. openJob clears the
// flag again, so a stop does not carry over into the next job.
void RenderStop::RequestStop() { renderer->abortRequested = 1; }

void RaytraceRenderer::NotifyChanged(TimeValue t) {
  NotifyDependents(Interval(t, t), PART_ALL, REFMSG_CHANGE, 0xffffffffu, true);
}

RendParamDlg* RaytraceRenderer::CreateParamDialog(IRendParams* ir, BOOL prog) {
  return ir ? new RendererParamDialog(rc, ir, prog != 0) : nullptr;
}

void RaytraceRenderer::ResetParams() {
  GuardedEntry(PLUGIN_NAME, "ResetParams", [] { DebugPrint("**** Resetting parameters.\n"); });
}

int RaytraceRenderer::maxTraceLevel() const {
  // The two depths are limited separately, so the larger one bounds both: limits of 4 and 9 give
  // 9.
  return std::max(rc.reflectionTraceLevel, rc.refractionTraceLevel);
}

std::vector<std::pair<std::string, double>> RenderStatistics::Statistics() {
  const RaytraceRenderer& r = *renderer;
  return {{"openMs", r.phaseTimes.open},
          {"prepareMs", r.phaseTimes.prepare},
          {"octreeMs", r.phaseTimes.octree},
          {"linesMs", r.phaseTimes.lines},
          // Busy time in the lines of the last pass: the main thread (rasterising the bands,
          // the pixel-size filter) and the worker threads together.
          {"linesMainMs", r.phaseTimes.linesMain},
          {"linesWorkersMs", r.phaseTimes.linesWorkers},
          {"renderMs", r.phaseTimes.render},
          // The octree publishes its size when it is freed (at the next frame or Close);
          // right after a frame its counters already hold the same total.
          {"usedOctreeMemory", r.octree ? double(r.octreeVoxelMemory + r.octreeListMemory +
                                                 r.octree->accelerationBytes())
                                        : double(r.rc.usedOctreeMemory)},
          {"usedZbufMemory", double(r.rc.usedZbufMemory)},
          {"instances", double(r.instanceCount)},
          {"faces", double(r.faceCount)},
          {"lights", double(r.lightCount)},
          {"workers", double(r.workersUsed)},
          {"cameraSamples", frameCameraSamples(r.state)},
          {"shadowRays", frameShadowRays(r.state)}};
}

// ---------------------------------------------------------------------------------------------
// Material-editor overrides

void RaytraceRenderer::applyEditorOverrides(int editorAntiAliasing) {
  // The slot order must match restoreEditorOverrides exactly, since the array carries no names.
  // The pixel size is a float and has its own field. A second call before a restore would save the
  // overrides as if they were the user's values; openJob prevents this by closing an open job
  // first.
  int* s = savedEditorParams;
  s[0] = rc.samplesPerPixel;
  s[1] = rc.renderMethod;
  s[2] = rc.antiAliasing;
  s[3] = rc.cameraType;
  s[4] = rc.depthOfField;
  s[5] = rc.regionEnabled;
  s[6] = rc.mapping;
  s[7] = rc.reflectionTraceLevel;
  s[8] = rc.refractionTraceLevel;
  savedEditorPixelSize = rc.pixelSize;
  editorOverridesActive = 1;

  rc.samplesPerPixel = 3;
  rc.renderMethod = RENDER_METHOD_SCANLINE;
  rc.antiAliasing = editorAntiAliasing ? 1 : 0;
  rc.cameraType = Standard;
  rc.pixelSize = 1.05f;
  rc.depthOfField = 0;
  rc.regionEnabled = 0;
  rc.reflectionTraceLevel = 6;
  rc.refractionTraceLevel = 6;
}

void RaytraceRenderer::restoreEditorOverrides() {
  // Close runs this for every job, so without the flag an ordinary job would have its parameters
  // overwritten with stale or unset saved values.
  if (!editorOverridesActive) return;
  const int* s = savedEditorParams;
  rc.samplesPerPixel = s[0];
  rc.renderMethod = s[1];
  rc.antiAliasing = s[2];
  rc.cameraType = s[3];
  rc.depthOfField = s[4];
  rc.regionEnabled = s[5];
  rc.mapping = s[6];
  rc.reflectionTraceLevel = s[7];
  rc.refractionTraceLevel = s[8];
  rc.pixelSize = savedEditorPixelSize;
  editorOverridesActive = 0;
}

// ---------------------------------------------------------------------------------------------
// Open

void RaytraceRenderer::scanNode(INode* node, bool editor) {
  // Outside the editor the scan visits the children before the node; inside it the node
  // first, and a skipped geometric node or one without an object ends its subtree.
  if (!editor)
    for (int i = 0; i < node->NumberOfChildren(); ++i) scanNode(node->GetChildNode(i), false);

  // Only the editor scan reads this. Outside the editor the children were already visited above,
  // so a hidden node there still contributes its subtree.
  bool descend = true;
  // Root nodes skip the object evaluation and serve purely as a way to their children.
  if (node != sceneRoot && !node->IsRootNode()) {
    Object* obj = node->EvalWorldState(0, 1).obj;
    if (!obj) {
      descend = false;
    } else {
      switch (obj->SuperClassID()) {
        case GEOMOBJECT_CLASS_ID:
        case SHAPE_CLASS_ID:
          if ((node->IsHidden() && !rc.renderHiddenObjects) || !obj->IsRenderable())
            descend = false;
          else
            createNodeInstances(*this, node);
          break;
        case LIGHT_CLASS_ID: {
          // A hidden light does not light the scene.
          if (node->IsHidden()) break;
          // The descriptor is a probe: a light that cannot supply one is left out. It is deleted
          // straight away, and the render light is then built from the node itself.
          ObjLightDesc* desc = static_cast<LightObject*>(obj)->CreateLightDesc(node);
          if (!desc) break;
          desc->DeleteThis();
          RenderLightPtr light(new (std::nothrow) RenderLight(this, node, frameMaterialLibrary));
          if (!light) break;
          adoptLight(std::move(light));
          // One usable scene light outside the editor turns the host's default lights off. In the
          // editor they stay on beside the scene's lights, so one scene light and two defaults
          // give three.
          if (!editor) useDefaultLights = 0;
          break;
        }
        default:
          break;
      }
    }
  }

  // A node skipped as a light, for example a hidden one, leaves descend set, so its children are
  // still scanned. Hidden geometry ends the branch here.
  if (editor && descend)
    for (int i = 0; i < node->NumberOfChildren(); ++i) scanNode(node->GetChildNode(i), true);
}

void RaytraceRenderer::scanLightscape() {
  for (Instance* inst : instanceTable) {
    // One matching instance settles the flag for the whole job, so the remaining instances need no
    // search.
    if (lightscapeMaterial) break;
    if (hasLightscapeMaterial(inst->mtl)) lightscapeMaterial = 1;
  }
}

// The list may name an object twice or lead to it by several paths; notifyOnce removes the
// repeats. It is built from the instance table, so it must be called while the instances still
// exist.
std::vector<Animatable*> RaytraceRenderer::notificationRoots() {
  std::vector<Animatable*> roots;
  for (Instance* inst : instanceTable)
    if (inst->node) roots.push_back(inst->node);
  if (rc.envMap) roots.push_back(rc.envMap);
  if (rc.atmos) roots.push_back(rc.atmos);
  return roots;
}

void RaytraceRenderer::notifyOnce(const std::function<void(Animatable*)>& notify) {
  // The work bit is cleared everywhere first, so an object shared by many roots is told once.
  const auto roots = notificationRoots();
  // This pass must finish for every root before the marking pass starts. In a single combined
  // loop, clearing below the second root would erase marks set below the first. With a map shared
  // by two nodes, the bit is cleared twice, set at the first visit and found set at the second, so
  // the map is told once. The callback must leave this bit alone.
  for (Animatable* root : roots)
    ForEachReachable(root, [](Animatable* a) { a->ClearAFlag(A_WORK1); });
  for (Animatable* root : roots)
    ForEachReachable(root, [&](Animatable* a) {
      if (a->TestAFlag(A_WORK1)) return;
      a->SetAFlag(A_WORK1);
      notify(a);
    });
}

int RaytraceRenderer::Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp,
                           HWND hwnd, DefaultLight* dls, int numDefLights) {
  const int done = GuardedEntry(PLUGIN_NAME, "Open", 0, [&] {
    return openJob(scene, vnode, viewPar, rp, hwnd, dls, numDefLights);
  });
  // closeJob returns immediately when opened is 0, and openJob sets it only near its end. Setting
  // it here lets Close free the tables, restore the editor overrides and turn scene redraw back on
  // after an early failure.
  if (!done) {
    // What the failed Open made is let go again: the job ends closed.
    opened = 1;
    Close(hwnd);
  }
  return done;
}

int RaytraceRenderer::openJob(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp,
                              HWND hwnd, DefaultLight* dls, int numDefLights) {
  const auto start = std::chrono::steady_clock::now();
  // A second Open without Close ends the previous job first.
  if (opened) Close(hwnd);

  imageBlurNeeded = 0;
  abortRequested = 0;
  rc.renderer = this;
  initCoverageMaskTables();

  // Starts on and is cleared by scanNode when it adopts a scene light outside the editor, so it
  // must be set before the scan.
  useDefaultLights = 1;
  firstFrame = 1;
  raytracedLightCount = shadowedLightCount = 0;
  lightCount = instanceCount = imageBlurInstances = 0;
  titleIndex = -1;
  rc.firstHitObject = nullptr;
  lightscapeMaterial = 0;
  phaseTimes = PhaseTimes{};
  // Paired with EnableSceneRedraw in closeJob, which is why a failed Open also has to go through
  // Close.
  GetCoreInterface()->DisableSceneRedraw();

  // The host's render parameters.
  rc.rendType = rp.rendType;
  rc.regionMinX = rp.nMinx;
  rc.regionMaxX = rp.nMaxx;
  rc.regionMinY = rp.nMiny;
  rc.regionMaxY = rp.nMaxy;
  rc.isNetRender = rp.isNetRender;
  rc.fieldRenderFlag = rc.fieldRender = rp.fieldRender;
  rc.fieldOrderFlag = rc.field_order = rp.fieldOrder;
  rc.frameDuration = rc.frameDur = float(rp.frameDur);
  rc.videoColorCheck = rp.colorCheck;
  rc.videoCorrectMethod = rp.vidCorrectMethod;
  rc.ntscPal = rp.ntsc_pal;
  rc.superBlack = rp.superBlack;
  rc.superBlackThreshold = rp.sbThresh;
  rc.renderHiddenObjects = rp.rendHidden;
  rc.forceTwoSided = rp.force2Side;
  rc.inMtlEdit = rp.inMtlEdit;
  rc.mtlEditTile = int(rp.mtlEditTile);
  rc.mtlEditAA = rp.mtlEditAA;
  rc.useEnvironAlpha = rp.useEnvironAlpha;
  rc.dontAntialiasBG = rp.dontAntialiasBG;
  rc.useDisplacement = rp.useDisplacement;

  // A reported count of zero still gives one thread, and the host's single-thread setting
  // overrides the processor count.
  rc.threadCount = std::max(1, GetProcessorCount());
  if (!rp.multiThread) rc.threadCount = 1;

  defaultLights = dls;
  numDefaultLights = numDefLights;
  // The tables are emptied before the scan fills them, so nothing from an earlier job mixes with
  // the new instances and lights.
  deleteTables();
  frameMaterialLibrary.Empty();

  sceneRoot = scene;
  viewNode = vnode;
  // Without a view from the host, the previous contents of viewParams stay in force.
  if (viewPar) viewParams = *viewPar;

  // The scene: instances and render lights.
  DebugPrint("**** Scanning for nodes.\n");
  creationCounter = 0;
  if (rc.inMtlEdit) {
    // Runs after the host's settings were copied and before the scan, so the instances and lights
    // are created with the editor's parameters in place.
    applyEditorOverrides(rp.mtlEditAA);
    if (scene) scanNode(scene, true);
  } else if (scene) {
    // The scan starts at the scene's children here, while the editor scan starts at the scene node
    // itself.
    for (int i = 0; i < scene->NumberOfChildren(); ++i) scanNode(scene->GetChildNode(i), false);
  }
  scanLightscape();
  DebugPrint("\tFound %d nodes\n", instanceTable.Count());
  DebugPrint("\tFound %d lights\n", lightTable.Count());

  if (useDefaultLights && dls && numDefLights > 0) {
    for (int i = 0; i < numDefLights; ++i)
      if (RenderLightPtr light{new (std::nothrow) RenderLight(dls[i])})
        adoptLight(std::move(light));
    DebugPrint("\tUsing %d default lights\n", lightTable.Count());
  }

  // Environment and atmosphere with their maps.
  rc.envMap = rp.envMap;
  rc.atmos = rp.atmos;
  addReachableMaps(rc.envMap, frameMaterialLibrary);
  addReachableMaps(rc.atmos, frameMaterialLibrary);

  // Has to follow both the scan and the assignment of the environment map and atmosphere, because
  // the notification roots are read from those. Sent earlier, render-begin would miss objects.
  notifyOnce([this](Animatable* a) { a->RenderBegin(rc.time, 0); });
  opened = 1;
  frameBuilt = 0;
  phaseTimes.open = MillisecondsSince(start);
  return 1;
}

void RaytraceRenderer::installLineRenderer(std::unique_ptr<LineRenderer> lines) {
  // The old line renderer is released while it still exists; the move below then deletes it. The
  // context's raw pointer is renewed last, so it does not keep pointing at the deleted object.
  if (lineRenderer) lineRenderer->release();
  lineRenderer = std::move(lines);
  rc.firstHitObject = lineRenderer.get();
}

// ---------------------------------------------------------------------------------------------
// Close

void RaytraceRenderer::freeThreadRecords() { threadRecords.clear(); }

void RaytraceRenderer::Close(HWND hwnd) {
  // If closeJob throws, the steps after the throw are skipped; opened is still cleared below, so a
  // later Close does not run the teardown again.
  GuardedEntry(PLUGIN_NAME, "Close", [&] { closeJob(hwnd); });
  // Whatever a failed Close left, the job is over.
  opened = 0;
}

void RaytraceRenderer::closeJob(HWND hwnd) {
  // Makes a repeated Close harmless: the second call finds the job ended and frees nothing twice.
  if (!opened) return;
  // The frame goes first because its teardown returns meshes to object space, which needs the
  // instances that deleteTables removes.
  if (frameBuilt) {
    teardownFrame();
    frameBuilt = 0;
  }
  DebugPrint("**** Renderer going down.\n");
  // Must precede deleteTables and the clearing of the library: the objects to tell are found
  // through the instance table, and an empty table would leave the nodes without their render-end.
  notifyOnce([this](Animatable* a) { a->RenderEnd(frameTime); });

  deleteTables();
  frameMaterialLibrary.Empty();

  if (lineRenderer) lineRenderer->release();
  lineRenderer.reset();
  rc.firstHitObject = nullptr;
  // The loop variable is a reference to the pointer, so setting it to null changes the array
  // itself and a later Close or frame does not see a freed line.
  for (float*& line : filterLines) {
    rendererFree(this, line);
    line = nullptr;
  }
  filterLinesWidth = 0;
  workerPool.reset();  // the workers end before the records they use
  freeThreadRecords();
  freeFirstHitScratch(state);
  // Free comes before reset because it is the step that publishes the octree's memory size, which
  // Statistics reports once the octree is gone.
  if (octree) {
    octree->Free();
    octree.reset();
  }
  renderCamera.reset();
  rc.cameraProjection = nullptr;

  // The user's parameters return only after the frame teardown and render-end, so those steps
  // still see the values the job rendered with.
  restoreEditorOverrides();
  GetCoreInterface()->EnableSceneRedraw();
  opened = 0;
}

// ---------------------------------------------------------------------------------------------
// Missing maps

int RaytraceRenderer::checkMissingMaps(TimeValue t, HWND hwnd, int askUser) {
  // With mapping off the frame goes on at once: nothing is checked and no map file is loaded.
  if (!rc.mapping) return 1;

  MissingNames missing;
  const DWORD flags = FILE_ENUM_MISSING_ONLY | FILE_ENUM_1STSUB_MISSING;
  for (Instance* inst : instanceTable)
    if (inst->node) inst->node->EnumAuxFiles(missing, flags);
  for (RenderLight* light : lightTable)
    if (light->lightObject) light->lightObject->EnumAuxFiles(missing, flags);
  if (rc.envMap) rc.envMap->EnumAuxFiles(missing, flags);
  if (rc.atmos) rc.atmos->EnumAuxFiles(missing, flags);

  // When askUser is 0, missing files neither stop the frame nor get reported, and loading proceeds
  // below.
  if (missing.names.Count() > 0 && askUser) {
    // A network render has no one to answer a dialog, so the names go to the host's log and the
    // frame is stopped.
    if (rc.isNetRender) {
      LogSys* log = GetCoreInterface()->Log();
      log->Write("%s:  %s:\n", "Render Error!", "The following maps are missing");
      for (int i = 0; i < missing.names.Count(); ++i) log->Write("  %s\n", missing.names[i]);
      return 0;
    }
    // The material editor goes on without asking. Otherwise Cancel or a closed window gives 0 and
    // stops the frame before any file is loaded.
    if (!rc.inMtlEdit && !runMissingMapsDialog(missing.names)) return 0;
  }

  // Reached also after Continue, so the maps whose files do exist are loaded despite the missing
  // ones.
  for (int i = 0; i < frameMaterialLibrary.Count(); ++i)
    loadMapFilesBelow(frameMaterialLibrary[i], t);
  return 1;
}

}  // namespace veltra
