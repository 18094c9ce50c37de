// The renderer object and its render context.
//
// The host creates one RaytraceRenderer through the class descriptor, gives it its parameters
// (Load or defaults), and calls Open once, Render once per frame and Close once, on its main
// thread. The object owns the job's instances, render lights, line renderer, camera projection,
// thread records and every array obtained with rendererAlloc. RenderContext is the renderer's
// implementation of the host's render global context (handed to materials, maps and atmospheres)
// followed by the renderer's copies of the host's render settings, the parameter set and the
// per-frame state; every part of the renderer reads these fields directly.
//
// Threads: everything here runs on the host's main thread except the worker threads of the
// threaded pass, which read the prepared frame and write only their own ThreadRecord and lines.
// The fields the workers share with the main thread (abortRequested, lastLineWritten) are
// atomics.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "host/bitmap.h"
#include "host/mtl.h"
#include "host/render.h"
#include "params/renderer_parameters.h"

namespace veltra {

class RaytraceRenderer;
class Instance;
class RenderLight;
class ThreadRecord;
class CameraProjection;
class LineRenderer;
class SceneOctree;
class ShadowMapGeneratorImpl;
class RaytracedShadowGeneratorImpl;
struct FirstHitScratch;
struct MapPassState;

constexpr Class_ID RAYTRACE_RENDERER_CLASS_ID(0x1e2d8c2f, 0x40ec64fd);
constexpr const char* RAYTRACE_RENDERER_CLASS_NAME = "Veltra R2";
constexpr int MAX_WORKERS = 16;
constexpr float FAR_DEPTH = -1.0e30f;  // depth of a pixel that shows no surface
constexpr int TITLE_STACK_SIZE = 10;

// A raster rectangle: columns x0..x1, lines y0..y1 (inclusive).
struct RasterWindow {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The render context. Its first part (the host's RenderGlobalContext) is what shading sees.
class RenderContext : public RenderGlobalContext, public RendererParameters {
 public:
  RenderContext();

  // --- Host render-global-context answers (any thread while the workers run: read only).
  // instanceCount of the renderer.
  int NumRenderInstances() override;
  // Instance i of the instance table; i outside the table raises the host assertion.
  RenderInstance* GetRenderInstance(int i) override;
  // The environment map seen along the ray (through the caller's context), or the frame's
  // background colour without a map or with mapping off.
  AColor EvalGlobalEnvironMap(ShadeContext& sc, Ray& r, BOOL isBG) override;
  // Intersecting one instance is not offered.
  BOOL IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct, ISectList& xpList,
                    BOOL findExit) override;
  // The octree's world intersection while it exists, else no hit.
  BOOL IntersectWorld(Ray& ray, int skipID, ISect& hit, ISectList& xpList) override;
  ViewParams* GetViewParams() override { return nullptr; }
  int Execute(int cmd) override { return 0; }

  // Sets up the projection from view parameters: transforms, centre, scales (main thread).
  void setupProjection(const ViewParams& vp);
  // The camera-space view direction of raster position (x, y) (defined with the camera).
  Point3 viewDirection(float x, float y);

  // The renderer this context belongs to.
  RaytraceRenderer* owner() const;

  // --- Copies of the host's render parameters (taken by Open).
  int rendType = RENDTYPE_NORMAL;  // 1 region, 2 blow-up, 3 selection (regionEnabled may make 1)
  int regionMinX = 0, regionMaxX = 0, regionMinY = 0, regionMaxY = 0;
  int isNetRender = 0;           // no dialog or message box is shown
  int fieldRenderFlag = 0;       // host's field-rendering switch
  int fieldOrderFlag = 0;        // 0 even lines first, 1 odd lines first
  float frameDuration = 1.0f;    // ticks of one frame, as float (also frameDur)
  int videoColorCheck = 0;
  int videoCorrectMethod = 0;
  int ntscPal = 0;
  int superBlack = 0;
  int superBlackThreshold = 0;
  int renderHiddenObjects = 0;
  int forceTwoSided = 0;
  int mtlEditTile = 1;
  int mtlEditAA = 0;
  int useEnvironAlpha = 0;
  int dontAntialiasBG = 0;
  int useDisplacement = 0;

  // --- Region rectangle (left, top, right, bottom) for the camera.
  int regionLeft = 0, regionTop = 0, regionRight = 0, regionBottom = 0;

  // --- The frame's values from the host's per-frame parameters.
  Color frameAmbient;
  Color frameBackground;
  Color globalLightLevel{1, 1, 1};
  float frameDurationFrames = 1.0f;

  // --- Per-frame state.
  int width = 0, height = 0;     // output size
  float invWidth = 0, invHeight = 0;
  float perspF = 0.0f;           // -1 / tan(fov / 2) of a perspective view
  float perspFAspect = 0.0f;     // -perspF * devAspect
  float outsideIor = 1.0f;       // index of refraction outside every object
  float worldBoxMargin = 0.1f;   // margin added to instance boxes with no flat extent
  LineRenderer* firstHitObject = nullptr;     // the job's line renderer (owned by the renderer)
  CameraProjection* cameraProjection = nullptr;  // the render camera (owned by the renderer)
  int aborted = 0;               // the last threaded pass was stopped by the user
  int blowupOn = 0;
  float blowupX0 = 0, blowupY0 = 0, blowupScaleX = 1, blowupScaleY = 1;
  int threadCount = 1;           // processors (1 with the host's multi-thread switch off)
};

// Time spent in the phases of the last job, for the statistics interface (milliseconds).
struct PhaseTimes {
  double open = 0;       // Open
  double prepare = 0;    // frame preparation of the last pass (instances, lights, maps)
  double octree = 0;     // octree builds of the last pass
  double lines = 0;      // band loop of the last pass
  double render = 0;     // the last Render call
};

class RaytraceRenderer;

// The statistics interface over one renderer.
class RenderStatistics : public IRenderStatistics {
 public:
  explicit RenderStatistics(RaytraceRenderer* r) : renderer(r) {}
  std::vector<std::pair<std::string, double>> Statistics() override;
  RaytraceRenderer* renderer;
};

// A build request of the map pre-pass: the map or material, the instance, the sub-material
// index, and which pass it asks for.
enum class MapPassKind { Mirror, ReflectRefract, PreProcess };
using MapBuildFunction =
    std::function<int(Instance* inst, MtlBase* map, int subMtlIndex, MapPassKind kind)>;

class RaytraceRenderer : public Renderer {
 public:
  RaytraceRenderer();
  ~RaytraceRenderer() override;
  RaytraceRenderer(const RaytraceRenderer&) = delete;
  RaytraceRenderer& operator=(const RaytraceRenderer&) = delete;

  // --- Host object interface.
  Class_ID ClassID() override { return RAYTRACE_RENDERER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = RAYTRACE_RENDERER_CLASS_NAME; }
  // The parameter chunks (IO_OK, or the reader's error code).
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  // A new renderer with a copy of the whole render context (parameters included); the copy
  // starts without a job.
  ReferenceTarget* Clone() override;
  // I_PARAMETER_NAMES: IParameterNames over the parameter set; I_RENDER_STATISTICS:
  // IRenderStatistics of the last job.
  void* GetInterface(ULONG id) override;
  // Tells dependents of a change over [t, t].
  void NotifyChanged(TimeValue t);

  // --- Renderer interface (main thread).
  // Opens the job: scans the scene into instances and render lights, collects the job's
  // materials and maps and sends render-begin once to every object. Returns 1.
  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
           DefaultLight* defaultLights = nullptr, int numDefLights = 0) override;
  // Renders one frame into tobm. 1 when finished, 0 when stopped, not open or without bitmap.
  int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
             RendProgressCallback* prog = nullptr, ViewParams* viewPar = nullptr) override;
  // Ends the job: render-end, deletes everything Open and the frames made.
  void Close(HWND hwnd) override;
  // The render-dialog panels (not yet offered: null).
  RendParamDlg* CreateParamDialog(IRendParams* ir, BOOL prog = 0) override;
  // Logs the reset; changes no parameter.
  void ResetParams() override;

  // --- Operations of the job (main thread).
  // The missing-map check: 1 to go on, 0 to stop the frame.
  int checkMissingMaps(TimeValue t, HWND hwnd, int askUser);
  // Camera or light view of the node at t into vp.
  void evaluateView(INode* node, ViewParams& vp, TimeValue t);
  // One pass over the frame (always 0; its effects are the bitmap, aborted and the state).
  int renderPass(TimeValue t, HWND hwnd, Bitmap* tobm, int field);
  // Frees the per-frame data and returns every mesh to object space.
  void teardownFrame();
  // The threaded line dispatch: 1 when every band was rendered, 0 when stopped.
  int threadedPass();
  // Whether meshes are copied into renderer-owned meshes (copyMeshes or a Lightscape material).
  bool privateMeshCopies() const { return rc.copyMeshes || lightscapeMaterial; }
  // The largest number of nested secondary rays (occluder cache depth).
  int maxTraceLevel() const;

  // Progress titles: the renderer's index into the ten-entry stack all renderers share.
  void pushTitle(const char* text);
  void popTitle();
  // With a callback: its answer 0 (stop) gives 0; without one, 1.
  int reportProgress(int done, int total);
  // 1 (stop) only while lines are rendered, a callback exists and it answers stop.
  int pollAbort();

  // Whether line y belongs to the field being rendered.
  bool lineInField(int y) const { return !fieldsActive || (y & 1) == currentFieldOdd; }

  // --- Fields, in declared order.
  int opened = 0;
  INode* sceneRoot = nullptr;
  INode* viewNode = nullptr;
  ViewParams viewParams;          // current view; prevAffineTM/affineTM are world-to-camera
  // The view handed to the host's render-mesh evaluation.
  class RenderView : public View {
   public:
    RenderContext* rc = nullptr;
    // Projects a camera-space point to the screen with the render context's projection.
    Point2 ViewToScreen(Point3 p) override;
  } renderView;
  MtlBaseLib frameMaterialLibrary;  // every material and map the job uses (not owned)
  int frameBuilt = 0;             // per-frame geometry exists and must be torn down
  int lightscapeMaterial = 0;     // a "Lightscape" material forces private mesh copies
  float* frameDepth = nullptr;    // whole-frame depths for image motion blur
  int16_t* frameRenderIds = nullptr;  // whole-frame render ids for image motion blur
  std::atomic<int> abortRequested{0};  // set by the main thread; workers read it per line
  std::thread threadHandles[MAX_WORKERS];  // the worker threads of the current band
  int firstFrame = 0;             // set by Open, cleared at the end of the first frame
  BitArray gbufferChannels;       // bits 1..9: the requested G-buffer channels
  float* chanZ = nullptr;         // host channel arrays, width x height, null when not asked
  UBYTE* chanMtlId = nullptr;
  uint16_t* chanNodeId = nullptr;
  float* chanUv = nullptr;        // two floats per pixel
  ULONG* chanNormal = nullptr;
  RealPixel* chanRealPix = nullptr;
  UBYTE* chanCoverage = nullptr;
  Color24* chanBg = nullptr;
  int16_t* chanRenderId = nullptr;
  int imageBlurNeeded = 0;        // some instance uses image motion blur while it is on
  Tab<Instance*> instanceTable;   // owned; scan order
  Tab<RenderLight*> lightTable;   // owned; scene lights in scan order, then default lights
  RenderContext rc;
  // Supersampling constants (all 1 without anti-aliasing): K twice, 1/K, K-1, 1/(K-1), K², 1/K².
  int K = 1, K2 = 1;
  float invK = 1.0f;
  int Km1 = 1;
  float invKm1 = 1.0f;
  int KK = 1;
  float invKK = 1.0f;
  RenderInfo* renderInfo = nullptr;  // attached to the output bitmap (owned by the bitmap)
  int manualClip = 0;
  int instanceCount = 0;          // instances at frame start
  int lightCount = 0;             // render lights at frame start
  int faceCount = 0;              // faces of the instances taking part this frame
  int vertexCount = 0;
  int imageBlurInstances = 0;
  int useDefaultLights = 1;       // 1 until the node scan meets a scene light
  int raytracedLightCount = 0, shadowedLightCount = 0;
  std::vector<ThreadRecord*> threadRecords;  // 2 x threadCount, made on the first frame
  float outputGamma = 1.0f;
  Bitmap* outputBitmap = nullptr;
  RendProgressCallback* progress = nullptr;
  int currentLight = 0;           // index of the render light being updated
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
  int filterLinesWidth = 0;       // width the filter lines were made for
  // Pixel-size filter: three rows of three weights, the scale and the on flag.
  float filterWeights[9] = {};
  float filterScale = 1.0f;
  int filterOn = 0;
  std::atomic<int> lastLineWritten{0};  // written by the workers, read by the progress poll
  int gbufferRequested = 0;
  int renderingLines = 0;         // the line passes run: pollAbort may stop
  int fieldsActive = 0, currentFieldOdd = 0;
  int savedEditorParams[10] = {};  // material-editor overrides: the user's values
  float savedEditorPixelSize = 1.0f;

  // --- Frame driver state.
  int ssWidth = 0, ssHeight = 0;  // supersampled size
  FrameRendParams* frameParams = nullptr;
  RasterWindow renderWindow;      // the columns and lines the passes cover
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
  float blurSliceSamples = 1.0f;  // samples per object-motion-blur slice
  SceneOctree* octree = nullptr;  // the pass's octree (owned)
  int64_t octreeVoxelMemory = 0;  // bytes of the octree's voxel chunks (reset before Build)
  int64_t octreeListMemory = 0;   // bytes of the octree's chunk headers and index lists
  Box3 sceneBox;
  // Draw order, face order, vertex scratch and the clip rectangle of the first-hit pass (made
  // per frame by allocFirstHitScratch, freed by freeFirstHitScratch).
  FirstHitScratch* firstHitScratch = nullptr;
  std::vector<ShadowMapGeneratorImpl*> shadowCameras;
  std::vector<RaytracedShadowGeneratorImpl*> shadowGenerators;
  Bitmap* mapBitmap = nullptr;
  // The instance a mirror or reflect/refract map pre-pass renders for: left out (inactive) of
  // its own map, it still casts shadows there (the lights pass lets it take part). Set by the
  // map render; null otherwise.
  Instance* mappedInstance = nullptr;
  // The running map render's own state (map_render_context.h); null outside a map render.
  MapPassState* mapPassState = nullptr;
  int creationCounter = 0;        // instance numbers of the scan
  int editorOverridesActive = 0;  // Open saved and overrode the ten editor values
  int frameDepthOwned = 0, frameRenderIdsOwned = 0;
  DefaultLight* defaultLights = nullptr;
  int numDefaultLights = 0;
  Atmospheric* atmos() { return rc.atmos; }
  Texmap* envMap() { return rc.envMap; }
  int titleIndex = -1;
  // The polling interval of the band wait (milliseconds).
  int progressWaitMs = 1000;
  // Replaces the map pre-pass builds when set (the builds then call only this).
  MapBuildFunction mapBuildHook;
  // Statistics of the last job.
  PhaseTimes phaseTimes;
  int workersUsed = 0;
  ParameterNames parameterNames{&rc};
  RenderStatistics statistics{this};

 private:
  // Open's pieces.
  void applyEditorOverrides(int editorAntiAliasing);
  void restoreEditorOverrides();
  void scanNode(INode* node, bool editor);
  void createInstances(INode* node);
  void scanLightscape();
  // Calls notify once for every object reachable from the instances' nodes, the environment
  // map and the atmosphere (render-begin at Open, render-end at Close).
  void notifyOnce(const std::function<void(Animatable*)>& notify);
  std::vector<Animatable*> notificationRoots();
  // Frees the thread records (both halves) and the record array.
  void freeThreadRecords();
  // Render's pieces.
  void requestGBufferChannels(ULONG mask);
  void renderFields(TimeValue t, HWND hwnd, Bitmap* tobm);
  // The band loop of the threaded pass.
  int runBands(LineRenderer* fh, int first, int last, int workers);
};

// The progress-title stack shared by every renderer object (not guarded: two renderers rendering
// at once would interleave their titles).
extern const char* g_titleStack[TITLE_STACK_SIZE];

}  // namespace veltra
