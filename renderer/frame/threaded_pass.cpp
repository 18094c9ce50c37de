// The threaded pass: the per-band preparations (camera, lights, shadow cameras, first-hit pass,
// octree), then the image band by band, each band's lines dealt round robin to at most 16 worker
// threads that render whole lines; the main thread waits in slices, reports progress and stops
// when the host asks to. The worker threads are the job's (WorkerPool): started by its first
// pass, they render every band of every frame and end at Close.
#include <malloc.h>

#include <algorithm>
#include <chrono>

#include "frame/frame_instances.h"
#include "frame/image_motion_blur.h"
#include "frame/phase_clock.h"
#include "frame/raytrace_renderer.h"
#include "octree/scene_octree.h"
#include "sampling/first_hit_pass.h"
#include "sampling/line_renderer.h"
#include "sampling/pixel_output.h"
#include "sampling/shadow_map_generator.h"
#include "scene/camera_projection.h"
#include "scene/render_light.h"
#include "state/thread_record.h"
#include "state/worker_pool.h"
#include "veltra/entry_guard.h"

namespace veltra {

namespace {

// One worker: renders its lines in the order handed out, each into its own line buffers, and
// writes each finished line. A refused line or a stop request ends it; a stopped line is not
// counted and not written.
//
// A line that fails (an exception from a material, a map or an allocation of the standard
// library) ends the pass like a stop: it is logged, every worker stops at its next line and
// the frame answers 0.
void RunWorker(RaytraceRenderer* r, ThreadRecord* tr, LineRenderer* fh) {
  tr->remaining = tr->lineCount;
  const int finished = GuardedEntry(PLUGIN_NAME, "line", 0, [&] {
    for (int k = 0; k < tr->lineCount; ++k) {
      const int line = tr->lines[size_t(k)];
      beginLine(r->state, *tr, line);
      tr->started = 1;
      if (!fh->renderLine(tr->index, line, 0, 0)) break;
      if (r->abortRequested) break;
      --tr->remaining;
      writeLine(r->state, *tr, line);
    }
    return 1;
  });
  if (!finished) r->abortRequested = 1;
}

// The lights pass: every shadow camera renders its depth map before the octree is built. A stop
// during it is a stop of the pass: the workers end at their first line and the band loop asks
// the host again.
void RunLightsPass(RaytraceRenderer& r) {
  if (!renderShadowCameras(r.state)) r.abortRequested = 1;
}

}  // namespace

int RaytraceRenderer::runBands(LineRenderer* fh, int first, int last, int workers) {
  const int height = outputBitmap ? outputBitmap->Height() : 0;
  std::vector<int> bandLines;
  for (;;) {
    // The band's lines of the current field.
    int from = 0, to = -1;
    fh->bandRange(from, to);
    from = std::max(from, first);
    to = std::min(to, last);
    if (from > to) return 1;
    bandLines.clear();
    for (int y = from; y <= to; ++y)
      if (lineInField(y)) bandLines.push_back(y);

    // Dealt round robin: line j to worker j mod workers.
    for (int w = 0; w < workers; ++w) threadRecords[size_t(w)]->lineCount = 0;
    for (size_t j = 0; j < bandLines.size(); ++j) {
      ThreadRecord* tr = threadRecords[j % size_t(workers)];
      if (size_t(tr->lineCount) >= tr->lines.size()) tr->lines.resize(size_t(tr->lineCount) + 1);
      tr->lines[size_t(tr->lineCount++)] = bandLines[j];
    }

    // The job's worker threads render the band; the main thread waits in slices, reporting
    // progress between them. Workers the pool could not start are run here.
    for (int w = 0; w < workers; ++w) {
      ThreadRecord* tr = threadRecords[size_t(w)];
      tr->started = 0;
      tr->remaining = tr->lineCount;
    }
    const int pooled = std::min(workers, workerPool ? workerPool->size() : 0);
    if (pooled > 0)
      workerPool->post(pooled, [this, fh](int w) {
        ThreadRecord* tr = threadRecords[size_t(w)];
        if (tr->lineCount > 0) RunWorker(this, tr, fh);
      });
    for (int w = pooled; w < workers; ++w) {
      ThreadRecord* tr = threadRecords[size_t(w)];
      if (tr->lineCount > 0) RunWorker(this, tr, fh);
    }
    if (pooled > 0) {
      const auto waitStart = std::chrono::steady_clock::now();
      while (!workerPool->waitFor(progressWaitMs)) {
        if (!reportProgress(to, height)) {
          abortRequested = 1;
          workerPool->wait();
          break;
        }
      }
      linesWaitMs += MillisecondsSince(waitStart);
    }

    if (abortRequested) {
      refreshWindow(state);
      if (pollAbort()) return 0;
    }
    // Every worker has ended; one that left lines unfinished had a line refused (or was
    // stopped): the pass cannot go on.
    for (int w = 0; w < workers; ++w)
      if (threadRecords[size_t(w)]->remaining != 0) return 0;

    if (to >= last) return 1;
    if (!fh->nextBand()) return 0;
    refreshWindow(state);
    if (pollAbort()) return 0;
  }
}

int RaytraceRenderer::threadedPass() {
  // Worker records are the first half of the thread records (made on the first frame).
  const int records = int(threadRecords.size()) / 2;
  if (records < 1) return 0;
  const int workers = std::clamp(rc.threadCount, 1, std::min(MAX_WORKERS, records));
  workersUsed = workers;
  LineRenderer* fh = rc.firstHitObject;
  CameraProjection* camera = rc.cameraProjection;
  const int width = rc.width, height = rc.height;

  // The camera for the frame.
  if (camera) {
    camera->blowup.on = (rc.blowupOn && !mirrorMapPass && !reflectMapPass) ? 1 : 0;
    // The parallel scales are replaced by the camera for the render camera.
    camera->setupFrame(width, height, -rc.perspF, rc.devAspect, rc.xscale, -rc.yscale,
                       rc.samplesPerPixel, rc.antiAliasing);
  }
  if (manualClip && fh) fh->rangeClip = 1;

  // Camera space, lights, shadow cameras and the first-hit pass.
  renderingLines = 0;
  viewIsIdentity = rc.worldToCam.IsIdentity() ? 1 : 0;
  enterCameraSpace(*this);
  LightRendContext lightContext(this);
  for (int i = 0; i < lightTable.Count(); ++i) {
    currentLight = i;
    lightTable[i]->update(frameTime, rc, lightContext);
    lightTable[i]->updateViewDependent(rc.worldToCam);
  }
  // The update takes each light's list again; resolve it again so that a list naming no
  // instance stays dropped and every list has its instance bits.
  buildExclusionSets(view());
  // The job's workers (started by its first pass) draw the shadow cameras' maps, the bands and
  // their lines.
  if (!workerPool) workerPool = std::make_unique<WorkerPool>();
  workerPool->grow(workers);
  RunLightsPass(*this);
  firstHitWindow = renderWindow;
  prepareFirstHitPass(state, camera);
  if (!mirrorMapPass && !reflectMapPass && imageBlurNeeded && rc.imageMotionBlur)
    createImageBlurMaps(*this);

  // The octree of the pass.
  renderingLines = 1;
  const auto octreeStart = std::chrono::steady_clock::now();
  if (octree) {
    octree->Free();
    octree.reset();
  }
  octreeVoxelMemory = octreeListMemory = 0;
  octree.reset(new SceneOctree(view(), *this));
  const int built = octree->Build();
  // What the build's threads freed again (split plans, scratch lists) goes back to the system
  // before the bands, instead of staying with the arenas of the threads that freed it.
  malloc_trim(0);
  phaseTimes.octree = MillisecondsSince(octreeStart);
  if (!built) {
    leaveCameraSpace(*this);
    if (faceCount > 0) rc.aborted = 1;
    renderingLines = 0;
    return 0;
  }

  if (progress)
    progress->SetSceneStats(lightCount, raytracedLightCount, shadowedLightCount, instanceCount,
                            faceCount);
  if (renderWindow.x0 > renderWindow.x1) std::swap(renderWindow.x0, renderWindow.x1);
  if (renderWindow.y0 > renderWindow.y1) std::swap(renderWindow.y0, renderWindow.y1);
  if (rc.objectMotionBlur) {
    const int kk = rc.samplesPerPixel * rc.samplesPerPixel;
    blurSliceSamples = rc.objectBlurSamples > kk
                           ? float(rc.samplesPerPixel)
                           : float(kk) / float(std::max(1, rc.objectBlurSamples));
  }

  // The bands, on the job's workers.
  workerPool->resetBusy();
  linesWaitMs = 0;
  int result = 1;
  const auto linesStart = std::chrono::steady_clock::now();
  if (!fh) {
    // No first-hit object: no line is rendered and the bitmap keeps its cleared pixels.
  } else if (!fh->firstBand()) {
    result = 0;
  } else {
    fh->renderLine(0, 0, 1, 0);
    const int first = firstLine(state), last = lastLine(state);
    const int n = std::max(1, fh->bandLineCount());
    for (int w = 0; w < workers; ++w) {
      threadRecords[size_t(w)]->lines.assign(size_t(n / workers + 1), 0);
      threadRecords[size_t(w)]->lineCount = 0;
    }
    result = runBands(fh, first, last, workers);
    pixelSizeFilter(state, 0, height);
    for (int w = 0; w < workers; ++w) {
      threadRecords[size_t(w)]->lines.clear();
      threadRecords[size_t(w)]->lineCount = 0;
    }
    fh->renderLine(0, 0, 0, 1);
  }
  phaseTimes.lines = MillisecondsSince(linesStart);
  phaseTimes.linesMain = std::max(0.0, phaseTimes.lines - linesWaitMs);
  phaseTimes.linesWorkers = 0;
  for (int w = 0; w < workerPool->size(); ++w) phaseTimes.linesWorkers += workerPool->busyMs(w);

  leaveCameraSpace(*this);
  renderingLines = 0;
  rc.aborted = faceCount == 0 ? 0 : !result;
  return result;
}

}  // namespace veltra
