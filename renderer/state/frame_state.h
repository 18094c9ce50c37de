// The renderer's state by lifetime, and the views the subsystems receive of it.
//
// - JobState lives from Open to Close: the instance and light tables, the thread records, the
//   job's materials and the editor overrides Open saved.
// - FrameSetup is what one frame (one pass of it) sets up once before the lines are rendered:
//   the view, the raster windows, the sample grid K/K2/invKK..., the pass's flags, the
//   G-buffer targets, the pixel-size filter and the pass's octree.
// - PassControl is what the frame driver and the workers share while a pass runs: the user's
//   stop, the progress of the lines, the progress titles and the octree's memory counters.
// - FrameView is the read-only view of the prepared frame (parameters, job tables, set-up,
//   octree) that octree/, sampling/ and shading/ are handed by const reference.
//
// - RenderState names the same records writable, for the sampling code that sets up the frame
//   and writes the pass's lines and progress.
//
// RaytraceRenderer (frame/) holds one of each: JobState and FrameSetup as its bases, so the
// fields keep the names of what they hold wherever the renderer itself is at hand.
//
// Threads: JobState and FrameSetup are written on the host's main thread only, before the
// workers start and after they have ended; the workers read them through a FrameView and write
// only their own ThreadRecord and lines. PassControl's shared fields are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/bitmap.h"
#include "host/mtl.h"
#include "host/render.h"
#include "state/owned_table.h"
#include "state/render_context.h"
#include "state/thread_record.h"
#include "state/worker_pool.h"

namespace veltra {

class Instance;
class RenderLight;
class SceneOctree;
class ShadowMapGeneratorImpl;
class RaytracedShadowGeneratorImpl;
struct FirstHitScratch;
struct MapPassState;

// Time spent in the phases of the last job, for the statistics interface (milliseconds).
struct PhaseTimes {
  double open = 0;     // Open
  double prepare = 0;  // frame preparation of the last pass (instances, lights, maps)
  double octree = 0;   // octree builds of the last pass
  double lines = 0;    // band loop of the last pass
  // Of the band loop: the main thread's time outside its waits for the workers, and the time
  // the worker threads spent in it (all of them together).
  double linesMain = 0;
  double linesWorkers = 0;
  double render = 0;  // the last Render call
};

// A build request of the map pre-pass: the map or material, the instance, the sub-material
// index, and which pass it asks for.
enum class MapPassKind { Mirror, ReflectRefract, PreProcess };
using MapBuildFunction =
    std::function<int(Instance* inst, MtlBase* map, int subMtlIndex, MapPassKind kind)>;

// Deletes a SceneOctree (defined with it in octree/, so that holding one needs only its name).
struct SceneOctreeDeleter {
  void operator()(SceneOctree* octree) const;
};

// Deletes the first-hit pass's scratch (defined with it in sampling/).
struct FirstHitScratchDeleter {
  void operator()(FirstHitScratch* scratch) const;
};

// Delete an instance and a render light (defined with them in scene/).
struct InstanceDeleter {
  void operator()(Instance* inst) const;
};
struct RenderLightDeleter {
  void operator()(RenderLight* light) const;
};
using InstancePtr = std::unique_ptr<Instance, InstanceDeleter>;
using RenderLightPtr = std::unique_ptr<RenderLight, RenderLightDeleter>;

// What lives for the job, Open to Close.
struct JobState {
  int opened = 0;
  INode* sceneRoot = nullptr;
  INode* viewNode = nullptr;
  MtlBaseLib frameMaterialLibrary;  // every material and map the job uses (not owned)
  int lightscapeMaterial = 0;       // a "Lightscape" material forces private mesh copies
  int firstFrame = 0;               // set by Open, cleared at the end of the first frame
  // Appends an instance or a render light the job owns to its table and answers it; when the
  // table cannot grow the object is deleted and the failure (std::bad_alloc) passed on.
  Instance* adoptInstance(InstancePtr inst) {
    ownedInstances.reserve(ownedInstances.size() + 1);
    instanceTable.Append(inst.get());
    ownedInstances.push_back(std::move(inst));  // within the reserved capacity: cannot fail
    return ownedInstances.back().get();
  }
  RenderLight* adoptLight(RenderLightPtr light) {
    ownedLights.reserve(ownedLights.size() + 1);
    lightTable.Append(light.get());
    ownedLights.push_back(std::move(light));
    return ownedLights.back().get();
  }
  // Empties both tables and deletes the instances, then the lights, the job owns.
  void deleteTables() {
    instanceTable.ZeroCount();
    lightTable.ZeroCount();
    ownedInstances.clear();
    ownedLights.clear();
  }

  Tab<Instance*> instanceTable;             // scan order
  Tab<RenderLight*> lightTable;             // scene lights in scan order, then default lights
  std::vector<InstancePtr> ownedInstances;  // what the tables list that the job made and owns
  std::vector<RenderLightPtr> ownedLights;
  int useDefaultLights = 1;                // 1 until the node scan meets a scene light
  OwnedTable<ThreadRecord> threadRecords;  // 2 x threadCount, made on the first frame
  int savedEditorParams[10] = {};          // material-editor overrides: the user's values
  float savedEditorPixelSize = 1.0f;
  std::vector<ShadowMapGeneratorImpl*> shadowCameras;
  std::vector<RaytracedShadowGeneratorImpl*> shadowGenerators;
  int creationCounter = 0;        // instance numbers of the scan
  int editorOverridesActive = 0;  // Open saved and overrode the ten editor values
  DefaultLight* defaultLights = nullptr;
  int numDefaultLights = 0;
  int titleIndex = -1;
  // Replaces the map pre-pass builds when set (the builds then call only this).
  MapBuildFunction mapBuildHook;
  // Statistics of the last job.
  PhaseTimes phaseTimes;
  int workersUsed = 0;
  // The job's worker threads: started by its first threaded pass, ended at Close (declared after
  // the thread records they use, so that they end first).
  std::unique_ptr<WorkerPool> workerPool;
  double linesWaitMs = 0;  // the main thread's waits for the workers in the pass's band loop
};

// What one frame sets up once, before its lines are rendered.
struct FrameSetup {
  // Whether line y belongs to the field being rendered.
  bool lineInField(int y) const { return !fieldsActive || (y & 1) == currentFieldOdd; }

  ViewParams viewParams;              // current view; prevAffineTM/affineTM are world-to-camera
  int frameBuilt = 0;                 // per-frame geometry exists and must be torn down
  float* frameDepth = nullptr;        // whole-frame depths for image motion blur
  int16_t* frameRenderIds = nullptr;  // whole-frame render ids for image motion blur
  BitArray gbufferChannels;           // bits 1..9: the requested G-buffer channels
  float* chanZ = nullptr;             // host channel arrays, width x height, null when not asked
  UBYTE* chanMtlId = nullptr;
  uint16_t* chanNodeId = nullptr;
  float* chanUv = nullptr;  // two floats per pixel
  ULONG* chanNormal = nullptr;
  RealPixel* chanRealPix = nullptr;
  UBYTE* chanCoverage = nullptr;
  Color24* chanBg = nullptr;
  int16_t* chanRenderId = nullptr;
  int imageBlurNeeded = 0;  // some instance uses image motion blur while it is on
  // Supersampling constants (all 1 without anti-aliasing): K twice, 1/K, K-1, 1/(K-1), K², 1/K².
  int K = 1, K2 = 1;
  float invK = 1.0f;
  int Km1 = 1;
  float invKm1 = 1.0f;
  int KK = 1;
  float invKK = 1.0f;
  RenderInfo* renderInfo = nullptr;  // attached to the output bitmap (owned by the bitmap)
  int manualClip = 0;
  int instanceCount = 0;  // instances at frame start
  int lightCount = 0;     // render lights at frame start
  int faceCount = 0;      // faces of the instances taking part this frame
  int vertexCount = 0;
  int imageBlurInstances = 0;
  int raytracedLightCount = 0, shadowedLightCount = 0;
  float outputGamma = 1.0f;
  Bitmap* outputBitmap = nullptr;
  RendProgressCallback* progress = nullptr;
  int currentLight = 0;  // index of the render light being updated
  int viewIsIdentity = 0;
  // Handed to materials that build their own maps.
  struct SubRenderParams {
    int rendType = 0, fieldRender = 0, evenLines = 0, doingMirror = 0, doEnvMap = 0;
    int devWidth = 0, devHeight = 0;
    float devAspect = 1.0f;
    int xorg = 0, yorg = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  } subRenderParams;
  TimeValue frameTime = 0;
  float* filterLines[3] = {nullptr, nullptr, nullptr};  // pixel-size filter, 4 floats x width
  int filterLinesWidth = 0;                             // width the filter lines were made for
  // Pixel-size filter: three rows of three weights, the scale and the on flag.
  float filterWeights[9] = {};
  float filterScale = 1.0f;
  int filterOn = 0;
  int gbufferRequested = 0;
  int fieldsActive = 0, currentFieldOdd = 0;

  // --- Frame driver state.
  int ssWidth = 0, ssHeight = 0;  // supersampled size
  FrameRendParams* frameParams = nullptr;
  RasterWindow renderWindow;  // the columns and lines the passes cover
  // renderWindow as it was when the current pass was prepared (before it was normalised);
  // the first-hit line limits are taken from it.
  RasterWindow firstHitWindow;
  // Lines and columns covered by the instances drawn in the pass, on the buffer raster
  // ("none": x0/y0 = 99999999, x1/y1 = -99999999). Written by the first-hit pass preparation.
  RasterWindow objectBounds{99999999, -99999999, 99999999, -99999999};
  int selectedOnly = 0;
  int backfaceCull = 1;
  int needsBackground = 0;
  int primaryRaysTraced = 0;
  int mapPassActive = 0, mirrorMapPass = 0, reflectMapPass = 0;
  int supersampledBuffers = 1;
  int mirroredView = 0;
  float blurSliceSamples = 1.0f;                            // samples per object-motion-blur slice
  std::unique_ptr<SceneOctree, SceneOctreeDeleter> octree;  // the pass's octree
  Box3 sceneBox;
  // Draw order, face order, vertex scratch and the clip rectangle of the first-hit pass (made
  // per frame by allocFirstHitScratch, freed by freeFirstHitScratch).
  std::unique_ptr<FirstHitScratch, FirstHitScratchDeleter> firstHitScratch;
  Bitmap* mapBitmap = nullptr;
  // The instance a mirror or reflect/refract map pre-pass renders for: left out (inactive) of
  // its own map, it still casts shadows there (the lights pass lets it take part). Set by the
  // map render; null otherwise.
  Instance* mappedInstance = nullptr;
  // The running map render's own state (map_render_context.h); null outside a map render.
  MapPassState* mapPassState = nullptr;
  int frameDepthOwned = 0, frameRenderIdsOwned = 0;
};

// What the frame driver shares with the subsystems while a pass is prepared and rendered.
class PassControl {
 public:
  // Progress titles: the renderer's index into the ten-entry stack all renderers share.
  virtual void pushTitle(const char* text) = 0;
  virtual void popTitle() = 0;
  // With a callback: its answer 0 (stop) gives 0; without one, 1.
  virtual int reportProgress(int done, int total) = 0;
  // 1 (stop) only while lines are rendered, a callback exists and it answers stop.
  virtual int pollAbort() = 0;
  // Where the octree's Free publishes the memory it used (voxel + list bytes, clamped).
  virtual void publishOctreeMemory(int bytes) = 0;

  std::atomic<int> abortRequested{0};   // set by the main thread; workers read it per line
  std::atomic<int> lastLineWritten{0};  // written by the workers, read by the progress poll
  int64_t octreeVoxelMemory = 0;        // bytes of the octree's voxel chunks (reset before Build)
  int64_t octreeListMemory = 0;         // bytes of the octree's chunk headers and index lists

 protected:
  PassControl() = default;
  ~PassControl() = default;
  PassControl(const PassControl&) = delete;
  PassControl& operator=(const PassControl&) = delete;
};

// The prepared frame, read only: what a traversal, a sampler or a shader may look at. The
// records it names stay where they are (a view is four references) and the thread records it
// lists are the per-thread scratch their workers write.
struct FrameView {
  const RenderContext& rc;  // parameters, the host's settings, the camera set-up
  const JobState& job;      // instance and light tables, thread records
  const FrameSetup& frame;  // raster windows, sample grid, flags, octree
  const PassControl& pass;  // the user's stop (read per line and per secondary ray)

  Atmospheric* atmos() const { return rc.atmos; }
  Texmap* envMap() const { return rc.envMap; }
  // Whether meshes are copied into renderer-owned meshes (copyMeshes or a Lightscape material).
  bool privateMeshCopies() const { return rc.copyMeshes || job.lightscapeMaterial; }
  // The render context as the host's shade contexts carry it: the host's interface takes it by
  // non-const pointer, but what materials, maps and atmospheres ask of it while a frame renders
  // only reads.
  RenderContext* hostContext() const { return const_cast<RenderContext*>(&rc); }
};

// The records the line renderers, the first-hit pass, the pixel output and the shadow cameras
// work on: the view they read the prepared frame through, and the records they write while a
// frame is set up and its lines are rendered (the render context's memory counters, the frame's
// set-up, the pass control with its progress and stop). Five references to the records the
// renderer holds; copied by value into whoever keeps them.
struct RenderState {
  RenderContext& rc;
  JobState& job;
  FrameSetup& frame;
  PassControl& pass;
  const FrameView& view;
};

}  // namespace veltra
