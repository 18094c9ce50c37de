// The frame driver: Render with its one-time allocations of a job, the view from the camera or
// light node, the G-buffer channel requests, field rendering, the frame pass with its fixed
// order of preparation steps, the teardown of a frame and the progress titles.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "frame/frame_instances.h"
#include "frame/image_motion_blur.h"
#include "frame/map_prepass.h"
#include "frame/phase_clock.h"
#include "frame/raytrace_renderer.h"
#include "host/camera.h"
#include "octree/scene_octree.h"
#include "sampling/first_hit_pass.h"
#include "sampling/line_renderer.h"
#include "sampling/pixel_output.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"
#include "state/worker_pool.h"
#include "veltra/entry_guard.h"

namespace veltra {

// Titles pushed by pushTitle, the top at titleIndex. Only pointers are kept, so a text must live
// until it is popped; the literals used here do.
const char* g_titleStack[TITLE_STACK_SIZE] = {};

namespace {

// One row of the G-buffer channel table.
struct ChannelRow {
  ULONG hostBit;
  const char* log;
  int bit;  // bit of gbufferChannels
};
// Bits run from 1 to 9, so gbufferChannels needs 10 entries; clearOutputAndChannels sizes it so. A
// row added here also needs a case in requestGBufferChannels, or its data stays unfilled.
constexpr ChannelRow kChannels[GBUFFER_CHANNEL_COUNT] = {
    {BMM_CHAN_Z, "G-Buffer requests Z buffer\n", 1},
    {BMM_CHAN_MTL_ID, "G-Buffer requests Material ID\n", 2},
    {BMM_CHAN_NODE_ID, "G-Buffer requests Node ID\n", 3},
    {BMM_CHAN_UV, "G-Buffer requests UV Channel\n", 4},
    {BMM_CHAN_NORMAL, "G-Buffer requests Normals\n", 5},
    {BMM_CHAN_REALPIX, "G-Buffer requests RealPixel\n", 6},
    {BMM_CHAN_COVERAGE, "G-Buffer requests Pixel Coverage\n", 7},
    {BMM_CHAN_BG, "G-Buffer requests Background Color\n", 8},
    {BMM_CHAN_NODE_RENDER_ID, "G-Buffer requests Render Node ID\n", 9},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Progress

void RaytraceRenderer::pushTitle(const char* text) {
  // On a full stack the index stays and the top entry is overwritten, so the write does not run
  // past the array.
  if (titleIndex < TITLE_STACK_SIZE - 1) ++titleIndex;
  g_titleStack[titleIndex] = text;
  if (progress) progress->SetTitle(text);
}

void RaytraceRenderer::popTitle() {
  // Steps back and shows the title below again; at index 0 the entry stays and is shown once more.
  if (titleIndex > 0) --titleIndex;
  if (progress && titleIndex >= 0 && g_titleStack[titleIndex])
    progress->SetTitle(g_titleStack[titleIndex]);
}

// Returns 1 to go on and 0 to stop; without a callback the work goes on.
int RaytraceRenderer::reportProgress(int done, int total) {
  if (!progress) return 1;
  return progress->Progress(done, total) == RENDPROG_ABORT ? 0 : 1;
}

// The answer is the other way round from reportProgress: 1 means stop. While lines are being
// rendered it asks the callback again with the last line written; outside that, or without a
// callback, it returns 0.
int RaytraceRenderer::pollAbort() {
  if (!renderingLines || !progress) return 0;
  const int height = outputBitmap ? outputBitmap->Height() : 0;
  return progress->Progress(lastLineWritten, height) == RENDPROG_ABORT ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// View

void RaytraceRenderer::evaluateView(INode* node, ViewParams& vp, TimeValue t) {
  // Writes into vp only what the node determines: for a node that is neither camera nor light, or
  // has no object, vp stays as it came and only the ranges are set.
  Object* obj = node->EvalWorldState(t).obj;
  const SClass_ID sclass = obj ? obj->SuperClassID() : 0;
  if (sclass == CAMERA_CLASS_ID) {
    // A camera: its axes normalised; clipping planes only when set by hand.
    Matrix3 tm = node->GetObjectTM(t);
    // Without scale in the node's matrix, distances in camera space stay in world units.
    tm.NoScale();
    vp.affineTM = Inverse(tm);
    CameraState cs;
    Interval valid = FOREVER;
    static_cast<CameraObject*>(obj)->EvalCameraState(t, valid, &cs);
    if (cs.manualClip) {
      vp.hither = cs.hither;
      vp.yon = cs.yon;
      manualClip = 1;
    } else {
      vp.hither = 0.1f;
      vp.yon = -1.0e30f;
      manualClip = 0;
    }
    vp.projType = PROJ_PERSPECTIVE;
    vp.fov = cs.fov;
    rc.nearRange = cs.nearRange;
    rc.farRange = cs.farRange;
  } else if (sclass == LIGHT_CLASS_ID) {
    // A light: a spot's falloff cone or a directional light's parallel view.
    vp.affineTM = Inverse(node->GetObjectTM(t));
    LightState ls;
    Interval valid = FOREVER;
    static_cast<LightObject*>(obj)->EvalLightState(t, valid, &ls);
    const float aspect = ls.shape == CIRCLE_LIGHT ? 1.0f : ls.aspect;
    // A light of another type leaves the projection type and field of view as they were in vp.
    if (ls.type == SPOT_LGT || ls.type == DIRECT_LGT) {
      if (ls.type == SPOT_LGT) {
        vp.projType = PROJ_PERSPECTIVE;
        // fallsize is in degrees and 0.017453292 turns it to radians. The square root of the
        // aspect scales the half-angle's tangent: 90 degrees with aspect 1 gives 90, with aspect 4
        // it gives 2 * atan(2), about 127 degrees, kept in radians.
        vp.fov = 2.0f * std::atan(std::tan(ls.fallsize * 0.017453292f * 0.5f) * std::sqrt(aspect));
      } else {
        vp.projType = PROJ_PARALLEL;
      }
      // Pixel aspect that fits the light's view to the output: aspect 1 on 640 x 480 gives 0.75.
      if (rc.devWidth > 0) rc.devAspect = aspect * float(rc.devHeight) / float(rc.devWidth);
    }
    vp.hither = 0.1f;
    vp.yon = -1.0e30f;
    rc.nearRange = 0.0f;
    rc.farRange = 500.0f;
  } else {
    rc.nearRange = 0.0f;
    rc.farRange = 500.0f;
  }
}

// ---------------------------------------------------------------------------------------------
// G-buffer channels

void RaytraceRenderer::requestGBufferChannels(ULONG mask) {
  // Cleared first so that a channel not asked for this time reads as null and no pointer into an
  // earlier bitmap is left.
  chanZ = nullptr;
  chanMtlId = nullptr;
  chanNodeId = nullptr;
  chanUv = nullptr;
  chanNormal = nullptr;
  chanRealPix = nullptr;
  chanCoverage = nullptr;
  chanBg = nullptr;
  chanRenderId = nullptr;
  Bitmap* bm = outputBitmap;
  const size_t n = size_t(bm->Width()) * size_t(bm->Height());
  for (const ChannelRow& row : kChannels) {
    if (!(mask & row.hostBit)) continue;
    DebugPrint("%s", row.log);
    gbufferChannels.Set(row.bit);
    bm->CreateChannels(row.hostBit);
    void* data = bm->GetChannel(row.hostBit);
    gbufferRequested = 1;
    // The bit and the flag are set before this null test, so they tell what was requested, not
    // what was obtained.
    if (!data) continue;
    switch (row.hostBit) {
      case BMM_CHAN_Z:
        chanZ = static_cast<float*>(data);
        std::fill(chanZ, chanZ + n, 1.0e30f);
        break;
      case BMM_CHAN_MTL_ID:
        chanMtlId = static_cast<UBYTE*>(data);
        std::fill(chanMtlId, chanMtlId + n, UBYTE(0));
        break;
      case BMM_CHAN_NODE_ID:
        chanNodeId = static_cast<uint16_t*>(data);
        std::fill(chanNodeId, chanNodeId + n, uint16_t(0));
        break;
      case BMM_CHAN_UV:
        chanUv = static_cast<float*>(data);
        std::fill(chanUv, chanUv + 2 * n, 0.0f);
        break;
      case BMM_CHAN_NORMAL:
        chanNormal = static_cast<ULONG*>(data);
        std::fill(chanNormal, chanNormal + n, ULONG(0));
        break;
      case BMM_CHAN_REALPIX:
        chanRealPix = static_cast<RealPixel*>(data);
        std::fill(chanRealPix, chanRealPix + n, RealPixel{});
        break;
      case BMM_CHAN_COVERAGE:
        chanCoverage = static_cast<UBYTE*>(data);
        std::fill(chanCoverage, chanCoverage + n, UBYTE(0));
        break;
      case BMM_CHAN_BG:
        chanBg = static_cast<Color24*>(data);
        std::fill(chanBg, chanBg + n, Color24{});
        break;
      case BMM_CHAN_NODE_RENDER_ID:
        chanRenderId = static_cast<int16_t*>(data);
        std::fill(chanRenderId, chanRenderId + n, int16_t(-1));  // 0xFFFF
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Render

int RaytraceRenderer::Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
                             RendProgressCallback* prog, ViewParams* viewPar) {
  // renderFrame returns 0 or 1, so a negative result can only be the -1 passed to GuardedEntry,
  // and the frame is then given up.
  const int done = GuardedEntry(PLUGIN_NAME, "Render", -1,
                                [&] { return renderFrame(t, tobm, frp, hwnd, prog, viewPar); });
  if (done >= 0) return done;
  abandonFrame();
  return 0;
}

void RaytraceRenderer::abandonFrame() noexcept {
  // The workers are told to stop and waited for before the frame's data goes.
  abortRequested = 1;
  // The function is noexcept, so an exception leaving the wait would end the process; it is
  // swallowed and the teardown still runs.
  try {
    if (workerPool) workerPool->wait();
  } catch (...) {
  }
  renderingLines = 0;
  GuardedEntry(PLUGIN_NAME, "Render", [&] {
    if (frameBuilt) teardownFrame();
    frameBuilt = 0;
  });
}

int RaytraceRenderer::renderFrame(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
                                  RendProgressCallback* prog, ViewParams* viewPar) {
  if (!tobm || !opened) return 0;
  const auto start = std::chrono::steady_clock::now();
  // The order matters: the projection must exist before fillRenderInfo copies its scales,
  // copyFrameParameters gives rc.width to the filter lines, thread records and region, and the
  // clear step finds the channels that allocImageBlurBuffers may share. Those buffers are freed in
  // finishFrame, once all passes are done.
  startFrame(t, tobm, prog);
  setupOutputView(t, frp, viewPar);
  fillRenderInfo();
  copyFrameParameters(frp);
  clearOutputAndChannels();
  allocImageBlurBuffers();
  setupPixelSizeFilterLines();
  beginFrameProgress(prog);
  prepareThreadRecords();
  setupRegionRectangle();
  renderFieldsOrFrame(t, hwnd, tobm);
  finishFrame(prog);
  phaseTimes.render = MillisecondsSince(start);
  return rc.aborted ? 0 : 1;
}

// The output bitmap of the frame, no G-buffer request yet.
void RaytraceRenderer::startFrame(TimeValue t, Bitmap* tobm, RendProgressCallback* prog) {
  outputBitmap = tobm;
  gbufferRequested = 0;
  DebugPrint("**** Rendering rendParams. TimeValue: %d.\n", t);
  if (prog) prog->SetTitle("Preparing to render...");
}

// The output size, the view at t (the view node's, else the host's) and its projection; the
// first frame of a job makes the render camera.
void RaytraceRenderer::setupOutputView(TimeValue t, FrameRendParams& frp, ViewParams* viewPar) {
  rc.devWidth = outputBitmap->Width();
  rc.devHeight = outputBitmap->Height();
  rc.devAspect = outputBitmap->Aspect();
  rc.xc = float(rc.devWidth >> 1);
  rc.yc = float(rc.devHeight >> 1);
  rc.time = t;
  frameParams = &frp;
  // Without viewPar the view of the earlier frame stays. A view node then overrides it, and may
  // change rc.devAspect too, so the projection is set up last.
  if (viewPar) viewParams = *viewPar;
  if (viewNode) evaluateView(viewNode, viewParams, t);
  rc.setupProjection(viewParams);
  // rc holds a plain pointer only; renderCamera owns the object and must outlive its use.
  if (firstFrame && !rc.cameraProjection) {
    renderCamera = std::make_unique<CameraProjection>(
        &view(), viewParams.fov, viewNode ? viewNode->GetName() : "StandardCam", 0);
    rc.cameraProjection = renderCamera.get();
    rc.cameraProjection->setStandard();
  }
}

// The projection record of the bitmap.
void RaytraceRenderer::fillRenderInfo() {
  renderInfo = outputBitmap->AllocRenderInfo();
  // renderInfo may be null from here on, so later writes to it are tested.
  if (!renderInfo) return;
  renderInfo->projType = rc.projType == PROJ_PARALLEL ? 1 : 0;
  renderInfo->kx = rc.xscale;
  renderInfo->ky = rc.yscale;
  renderInfo->xc = rc.xc;
  renderInfo->yc = rc.yc;
  renderInfo->fieldRender = rc.fieldRenderFlag;
  renderInfo->fieldOdd = rc.fieldOrderFlag;
}

// The frame's copies of the output size and the host's per-frame parameters.
void RaytraceRenderer::copyFrameParameters(const FrameRendParams& frp) {
  const int width = rc.width = outputBitmap->Width();
  const int height = rc.height = outputBitmap->Height();
  rc.invWidth = width ? 1.0f / float(width) : 0.0f;
  rc.invHeight = height ? 1.0f / float(height) : 0.0f;
  rc.frameAmbient = frp.ambient;
  rc.frameBackground = frp.background;
  rc.globalLightLevel = frp.globalLightLevel;
  rc.frameDurationFrames = frp.frameDuration;
}

// The bitmap, cleared unless the frame renders over it, and its channels.
void RaytraceRenderer::clearOutputAndChannels() {
  Bitmap* tobm = outputBitmap;
  const ULONG mask = tobm->ChannelsRequired();
  gbufferChannels.SetSize(10, true);
  // Rendering over an image keeps its pixels and the channel bits set so far; the requested
  // channels themselves are refilled below in either case.
  if (!rc.renderOverImage) {
    gbufferChannels.ClearAll();
    tobm->Fill(BMM_Color_64(0, 0, 0, 0));
  }
  outputGamma = tobm->Gamma();
  requestGBufferChannels(mask);
}

// Whole-frame depths and render ids for image motion blur: the G-buffer's own channels when
// they were requested, else arrays of the frame's own.
void RaytraceRenderer::allocImageBlurBuffers() {
  frameDepth = nullptr;
  frameRenderIds = nullptr;
  frameDepthOwned = frameRenderIdsOwned = 0;
  const size_t pixels = size_t(rc.width) * size_t(rc.height);
  if (rc.imageMotionBlur && pixels > 0) {
    // A shared channel belongs to the bitmap, so its owned flag stays 0 and freeImageBlurBuffers
    // will not free it.
    if (chanZ) {
      frameDepth = chanZ;
    } else {
      frameDepth = rendererAllocArray<float>(this, pixels);
      std::fill(frameDepth, frameDepth + pixels, 1.0e30f);
      frameDepthOwned = 1;
    }
    if (chanRenderId) {
      frameRenderIds = chanRenderId;
    } else {
      frameRenderIds = rendererAllocArray<int16_t>(this, pixels);
      std::fill(frameRenderIds, frameRenderIds + pixels, int16_t(-1));
      frameRenderIdsOwned = 1;
    }
  }
  if (imageBlurNeeded || (rc.imageBlurEnvironment && rc.envMap)) gbufferRequested = 1;
}

void RaytraceRenderer::freeImageBlurBuffers() {
  if (frameDepthOwned) rendererFree(this, frameDepth);
  if (frameRenderIdsOwned) rendererFree(this, frameRenderIds);
  if (frameDepthOwned) frameDepth = nullptr;
  if (frameRenderIdsOwned) frameRenderIds = nullptr;
  frameDepthOwned = frameRenderIdsOwned = 0;
}

// The pixel-size filter and its three lines (16 bytes per pixel).
void RaytraceRenderer::setupPixelSizeFilterLines() {
  setupPixelSizeFilter(state);
  const int width = rc.width;
  // The lines only grow: 800 after 640 allocates anew, 640 after 800 keeps the wider ones. Old
  // contents are not carried over.
  if (filterOn && width > filterLinesWidth) {
    for (float*& line : filterLines) {
      rendererFree(this, line);
      line = rendererAllocArray<float>(this, size_t(width) * 4);
    }
    filterLinesWidth = width;
  }
}

// The progress callback and the frame's first title.
void RaytraceRenderer::beginFrameProgress(RendProgressCallback* prog) {
  if (prog) prog->SetTitle("Preparing for rendering...");
  progress = prog;
  pushTitle(" ");
  instanceCount = instanceTable.Count();
}

// The thread records of the job; a wider bitmap later in the job gets wider line buffers.
void RaytraceRenderer::prepareThreadRecords() {
  const int width = rc.width;
  if (threadRecords.empty()) {
    for (int i = 0; i < 2 * rc.threadCount; ++i)
      threadRecords.push_back(std::make_unique<ThreadRecord>(this, i))->allocLineBuffers(width);
  } else {
    for (ThreadRecord* tr : threadRecords)
      if (tr->width < width) tr->allocLineBuffers(width);
  }
}

// The region rectangle for the camera: the host's region held to the output, else all of it.
void RaytraceRenderer::setupRegionRectangle() {
  if (rc.rendType == RENDTYPE_REGION) {
    rc.regionLeft = std::max(rc.regionMinX, 0);
    rc.regionTop = std::max(rc.regionMinY, 0);
    rc.regionRight = std::min(rc.regionMaxX, rc.width);
    rc.regionBottom = std::min(rc.regionMaxY, rc.height);
  } else {
    // For the whole frame right and bottom lie one past the last pixel, 640 for a 640-pixel width,
    // while renderWindow in setupRenderWindow ends on the last pixel, 639.
    rc.regionLeft = rc.regionTop = 0;
    rc.regionRight = rc.width;
    rc.regionBottom = rc.height;
  }
}

// Both fields with field rendering, else one pass over the frame.
void RaytraceRenderer::renderFieldsOrFrame(TimeValue t, HWND hwnd, Bitmap* tobm) {
  if (rc.fieldRenderFlag) {
    renderFields(t, hwnd, tobm);
    return;
  }
  fieldsActive = 0;
  if (renderInfo) {
    renderInfo->renderTime[0] = t;
    renderInfo->worldToCam[0] = rc.worldToCam;
    renderInfo->camToWorld[0] = rc.camToWorld;
  }
  renderPass(t, hwnd, tobm, 0);
}

// The finished image shown, the last title, and the frame's own image-blur arrays freed.
void RaytraceRenderer::finishFrame(RendProgressCallback* prog) {
  refreshWindow(state);
  if (prog) prog->SetTitle("Done.");
  freeImageBlurBuffers();
}

void RaytraceRenderer::renderFields(TimeValue t, HWND hwnd, Bitmap* tobm) {
  fieldsActive = 1;
  // Slots 0 and 1 of renderInfo follow the order of rendering, not odd and even: with the order
  // flag set, slot 0 describes field 1.
  const int order = rc.fieldOrderFlag ? 1 : 0;
  if (progress) progress->SetCurField(order);
  currentFieldOdd = order;
  if (renderInfo) {
    renderInfo->renderTime[0] = t;
    renderInfo->worldToCam[0] = rc.worldToCam;
    renderInfo->camToWorld[0] = rc.camToWorld;
  }
  renderPass(t, hwnd, tobm, 0);
  if (rc.aborted) return;

  // The other field half a frame later.
  const int other = 1 - order;
  if (progress) progress->SetCurField(other);
  // The half is cut to whole ticks: a duration of 161 moves the time by 80.
  const TimeValue t2 = t + int(rc.frameDur / 2.0f);
  // Only a view node can be evaluated at the later time; a view given by the host is used for both
  // fields.
  if (viewNode) {
    evaluateView(viewNode, viewParams, t2);
    rc.setupProjection(viewParams);
  }
  if (renderInfo) {
    renderInfo->renderTime[1] = t2;
    renderInfo->worldToCam[1] = rc.worldToCam;
    renderInfo->camToWorld[1] = rc.camToWorld;
  }
  currentFieldOdd = other;
  renderPass(t2, hwnd, tobm, 1);
}

// ---------------------------------------------------------------------------------------------
// The frame pass

int RaytraceRenderer::renderPass(TimeValue t, HWND hwnd, Bitmap* tobm, int field) {
  const auto start = std::chrono::steady_clock::now();
  // A pass leaves its data standing after it ends, so the next pass, such as the second field,
  // tears it down here before building its own.
  if (frameBuilt) {
    teardownFrame();
    frameBuilt = 0;
  }
  // A 0 from the check ends the pass before anything is built; firstFrame then stays as it is, so
  // one-time work is still due.
  if (!checkMissingMaps(t, hwnd, firstFrame)) return 0;
  const int width = tobm->Width(), height = tobm->Height();

  setupFrameView(t, width, height);
  // From here on the frame holds per-frame data that must be torn down.
  prepareFrameInstances(t);
  updateLightsAndMaps(t);
  setupRenderWindow(width, height);
  setupSampleGrid(width, height);
  setupLineRenderer();
  setupSubRenderParams();
  const int mapsBuilt = buildLightListsAndMaps();
  phaseTimes.prepare = MillisecondsSince(start);
  if (mapsBuilt) renderLines();
  blurFinishedImage(t);
  firstFrame = 0;
  return 0;
}

void RaytraceRenderer::setupFrameView(TimeValue t, int width, int height) {
  raytracedLightCount = shadowedLightCount = 0;
  frameTime = t;
  rc.worldToCam = viewParams.affineTM;
  rc.camToWorld = Inverse(rc.worldToCam);
  // A negative determinant means the view matrix flips handedness, as with a mirrored axis.
  mirroredView = rc.worldToCam.Determinant() < 0.0f ? 1 : 0;
  if (CameraProjection* camera = rc.cameraProjection) {
    if (rc.projType == PROJ_PARALLEL)
      camera->setParallel();
    else
      camera->setStandard();
    camera->zoom = viewParams.zoom;
  }
  renderView.screenW = float(width);
  renderView.screenH = float(height);
  renderView.worldToView = rc.worldToCam;
  renderView.affineTM = rc.worldToCam;
  renderView.projType = rc.projType;
  renderView.fov = viewParams.fov;
}

void RaytraceRenderer::prepareFrameInstances(TimeValue t) {
  prepareInstances(*this, t);
  // Tells renderPass and abandonFrame that teardownFrame has work to do.
  frameBuilt = 1;
  if (rc.projType == PROJ_PARALLEL) computeSceneBounds(*this);
  // Needed before the scratch below is sized. The trace depth is passed as one more than the
  // maximum level, so a maximum of 3 gives 4.
  lightCount = lightTable.Count();
  for (ThreadRecord* tr : threadRecords)
    tr->allocFrameScratch(instanceCount, lightCount, maxTraceLevel() + 1);
}

void RaytraceRenderer::updateLightsAndMaps(TimeValue t) {
  LightRendContext lightContext(this);
  for (int i = 0; i < lightTable.Count(); ++i) {
    // Set before the calls so that it names the light being updated while they run.
    currentLight = i;
    lightTable[i]->update(t, rc, lightContext);
    lightTable[i]->updateViewDependent(rc.worldToCam);
  }
  Interval valid = FOREVER;
  if (rc.atmos) rc.atmos->Update(t, valid);
  if (rc.envMap) rc.envMap->Update(t, valid);
  buildExclusionSets(view());
  allocFirstHitScratch(state);
}

void RaytraceRenderer::setupRenderWindow(int width, int height) {
  // Both ends are inclusive: 640 x 480 gives 0 to 639 and 0 to 479.
  renderWindow = RasterWindow{0, width - 1, 0, height - 1};
  selectedOnly = 0;
  rc.blowupOn = 0;
  switch (rc.rendType) {
    case RENDTYPE_REGION:
      renderWindow = RasterWindow{std::max(rc.regionMinX, 0), std::min(rc.regionMaxX, width - 1),
                                  std::max(rc.regionMinY, 0), std::min(rc.regionMaxY, height - 1)};
      break;
    case RENDTYPE_BLOWUP:
      rc.blowupOn = 1;
      rc.blowupX0 = float(rc.regionMinX);
      rc.blowupY0 = float(rc.regionMinY);
      // The region's edges are inclusive, hence the + 1: columns 100 to 259 are 160 wide and scale
      // by 4 to fill 640. max keeps an empty or reversed region from giving a divisor of zero or
      // less.
      rc.blowupScaleX = float(width) / float(std::max(1, rc.regionMaxX - rc.regionMinX + 1));
      rc.blowupScaleY = float(height) / float(std::max(1, rc.regionMaxY - rc.regionMinY + 1));
      break;
    case RENDTYPE_SELECT:
      selectedOnly = 1;
      break;
  }
  backfaceCull = rc.forceTwoSided ? 0 : 1;
  // An environment map counts only with mapping on; a black background with no map and no
  // atmosphere leaves the flag at 0.
  needsBackground =
      ((rc.envMap && rc.mapping) || rc.atmos || rc.frameBackground != Color(0, 0, 0)) ? 1 : 0;
  // The renderer's own line region turns a normal render into a region render of those lines.
  if (rc.rendType == RENDTYPE_NORMAL && rc.regionEnabled) {
    rc.rendType = RENDTYPE_REGION;
    rc.regionMinX = 0;
    rc.regionMaxX = width - 1;
    rc.regionMinY = int(rc.regionFrom);
    rc.regionMaxY = int(rc.regionTo);
    renderWindow =
        RasterWindow{0, width - 1, std::max(rc.regionMinY, 0), std::min(rc.regionMaxY, height - 1)};
  }
}

void RaytraceRenderer::setupSampleGrid(int width, int height) {
  if (rc.antiAliasing) {
    // With 4 samples per pixel at 640 x 480, K is 4, Km1 3, KK 16, and the sample raster 2560 x
    // 1920. One sample makes Km1 0, and invKm1 is then set to 1 to avoid dividing by it.
    K = K2 = std::max(1, rc.samplesPerPixel);
    invK = 1.0f / float(K);
    Km1 = K - 1;
    invKm1 = Km1 > 0 ? 1.0f / float(Km1) : 1.0f;
    KK = K * K;
    invKK = 1.0f / float(KK);
  } else {
    K = K2 = Km1 = KK = 1;
    invK = invKm1 = invKK = 1.0f;
  }
  ssWidth = K * width;
  ssHeight = K * height;
  setClipRange();
}

void RaytraceRenderer::setClipRange() {
  CameraProjection* camera = rc.cameraProjection;
  if (camera && camera->clipper)
    camera->clipper->setRange(viewParams.fov, rc.devAspect, viewParams.hither, viewParams.yon);
}

void RaytraceRenderer::setupLineRenderer() {
  // The object is made once, on the first frame, and its kind is kept from then on; later frames
  // only clear its band.
  if (firstFrame && !rc.firstHitObject)
    installLineRenderer(createFirstHitObject(state));
  else if (rc.firstHitObject)
    rc.firstHitObject->clearBand();
  setupSampleMaskTables(state);
}

void RaytraceRenderer::setupSubRenderParams() {
  // Has to follow setupRenderWindow, which may have turned a normal render into a region render
  // and sets the window copied here.
  subRenderParams.rendType = rc.rendType;
  subRenderParams.fieldRender = rc.fieldRenderFlag;
  subRenderParams.evenLines = rc.fieldOrderFlag ? 0 : 1;
  subRenderParams.doingMirror = mirrorMapPass;
  subRenderParams.doEnvMap = rc.envMap ? 1 : 0;
  subRenderParams.devWidth = rc.devWidth;
  subRenderParams.devHeight = rc.devHeight;
  subRenderParams.devAspect = rc.devAspect;
  subRenderParams.xorg = 0;
  subRenderParams.yorg = 0;
  subRenderParams.xmin = renderWindow.x0;
  subRenderParams.xmax = renderWindow.x1;
  subRenderParams.ymin = renderWindow.y0;
  subRenderParams.ymax = renderWindow.y1;
}

int RaytraceRenderer::buildLightListsAndMaps() {
  // Light lists, the instance chain and the materials' own maps cover every instance, the
  // unselected ones of a selection render too.
  const int savedSelectedOnly = selectedOnly;
  // Put back below, so the restriction holds again when lines are rendered.
  selectedOnly = 0;
  buildLightTables(view());
  const int mapsBuilt = buildMaterialMaps(*this);
  selectedOnly = savedSelectedOnly;
  return mapsBuilt;
}

void RaytraceRenderer::renderLines() {
  // The map passes come in between, so the projection and clip range are set again from viewParams
  // for the image itself.
  rc.setupProjection(viewParams);
  setClipRange();
  pushTitle("Rendering...");

  // renderFrame and renderFields read this flag afterwards to learn whether the render was
  // aborted.
  rc.aborted = 0;
  if (rc.rendType == RENDTYPE_SELECT)
    for (Instance* inst : instanceTable) inst->selected = inst->node ? inst->node->Selected() : 0;

  // Every primary ray is traced with the "None" method; depth of field needs a near range.
  if (rc.renderMethod == RENDER_METHOD_NONE) {
    const bool dof = rc.depthOfField && rc.aperture > 0.0f && rc.antiAliasing;
    CameraProjection* camera = rc.cameraProjection;
    // The lens needs a near range above 0, while the message appears below 0.01, so 0.005 does
    // both. A net render shows no box, since a modal one would hold it up until closed.
    if (dof && rc.nearRange > 0.0f && camera) camera->setupLens();
    if (dof && rc.nearRange < 0.01f && !rc.isNetRender)
      MessageBox(GetCoreInterface()->GetMainWindow(),
                 "To render DOF set near range of your render camera !", "Message", MB_OK);
    primaryRaysTraced = 1;
  } else {
    primaryRaysTraced = 0;
  }

  threadedPass();

  popTitle();
  refreshWindow(state);
}

// The image motion blur post pass over the finished frame, when no map pre-pass runs and an
// instance asks for it, or when the environment is to be smeared.
void RaytraceRenderer::blurFinishedImage(TimeValue t) {
  // Either condition is enough: smearing the environment needs its switches, a map and mapping on,
  // but no instance that asks for blur.
  if ((!mirrorMapPass && !reflectMapPass && imageBlurNeeded) ||
      (rc.imageMotionBlur && rc.imageBlurEnvironment && rc.envMap && rc.mapping)) {
    imageMotionBlurPass(*this, t);
    refreshWindow(state);
  }
}

void RaytraceRenderer::teardownFrame() {
  // Callers test frameBuilt before this and clear it after. No worker may still be using the
  // frame's data here, which is why abandonFrame waits for the pool first.
  freeFirstHitScratch(state);
  for (ThreadRecord* tr : threadRecords) tr->freeFrameScratch();
  teardownInstances(*this);
  if (octree) {
    octree->Free();
    octree.reset();
  }
}

}  // namespace veltra
