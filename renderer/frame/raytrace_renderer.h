// The renderer object and its render context.
//
// The host creates one RaytraceRenderer through the class descriptor, gives it its parameters
// (Load or defaults), and calls Open once, Render once per frame and Close once, on its main
// thread. The object owns the job's instances, render lights, line renderer, camera projection,
// thread records and every array obtained with rendererAlloc. RenderContext is the renderer's
// implementation of the host's render global context (handed to materials, maps and atmospheres)
// followed by the renderer's copies of the host's render settings, the parameter set and the
// per-frame state; every part of the renderer reads these fields directly.
#pragma once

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

constexpr Class_ID RAYTRACE_RENDERER_CLASS_ID(0x1e2d8c2f, 0x40ec64fd);
constexpr const char* RAYTRACE_RENDERER_CLASS_NAME = "Veltra R2";
constexpr int MAX_WORKERS = 16;
constexpr float FAR_DEPTH = -1.0e30f;  // depth of a pixel that shows no surface

// The render context. Its first part (the host's RenderGlobalContext) is what shading sees.
class RenderContext : public RenderGlobalContext, public RendererParameters {
 public:
  RenderContext();

  // Host render-global-context answers.
  int NumRenderInstances() override;
  RenderInstance* GetRenderInstance(int i) override;
  AColor EvalGlobalEnvironMap(ShadeContext& sc, Ray& r, BOOL isBG) override;
  BOOL IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct, ISectList& xpList,
                    BOOL findExit) override;
  BOOL IntersectWorld(Ray& ray, int skipID, ISect& hit, ISectList& xpList) override;
  ViewParams* GetViewParams() override { return nullptr; }
  int Execute(int cmd) override { return 0; }

  // Sets up the projection from view parameters: transforms, centre, scales (main thread).
  void setupProjection(const ViewParams& vp);
  // The camera-space view direction of raster position (x, y).
  Point3 viewDirection(float x, float y);

  // --- Copies of the host's render parameters (taken by Open).
  int rendType = RENDTYPE_NORMAL;
  int regionMinX = 0, regionMaxX = 0, regionMinY = 0, regionMaxY = 0;
  int isNetRender = 0;
  int fieldRenderFlag = 0;       // host's field-rendering switch
  int fieldOrderFlag = 0;
  float frameDuration = 1.0f;    // ticks, as float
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
  float worldBoxMargin = 0.1f;
  LineRenderer* firstHitObject = nullptr;
  CameraProjection* cameraProjection = nullptr;
  int aborted = 0;
  int blowupOn = 0;
  float blowupX0 = 0, blowupY0 = 0, blowupScaleX = 1, blowupScaleY = 1;
  int threadCount = 1;
};

class RaytraceRenderer : public Renderer {
 public:
  RaytraceRenderer();
  ~RaytraceRenderer() override;

  // Host object interface.
  Class_ID ClassID() override { return RAYTRACE_RENDERER_CLASS_ID; }
  void GetClassName(CStr& s) override { s = RAYTRACE_RENDERER_CLASS_NAME; }
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  ReferenceTarget* Clone() override;
  void* GetInterface(ULONG id) override;
  // Tells dependents of a change over [t, t].
  void NotifyChanged(TimeValue t);

  // Renderer interface.
  int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
           DefaultLight* defaultLights = nullptr, int numDefLights = 0) override;
  int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
             RendProgressCallback* prog = nullptr, ViewParams* viewPar = nullptr) override;
  void Close(HWND hwnd) override;
  RendParamDlg* CreateParamDialog(IRendParams* ir, BOOL prog = 0) override;
  void ResetParams() override;

  // --- Fields, in declared order.
  int opened = 0;
  INode* sceneRoot = nullptr;
  INode* viewNode = nullptr;
  ViewParams viewParams;          // current view; prevAffineTM/affineTM are world-to-camera
  class RenderView : public View {
   public:
    RenderContext* rc = nullptr;
    Point2 ViewToScreen(Point3 p) override;
  } renderView;
  MtlBaseLib frameMaterialLibrary;
  int frameBuilt = 0;
  int lightscapeMaterial = 0;
  float* frameDepth = nullptr;
  int16_t* frameRenderIds = nullptr;
  volatile int abortRequested = 0;  // written by the main thread, read by workers per line
  int firstFrame = 0;
  BitArray gbufferChannels;       // bits 1..9
  float* chanZ = nullptr;
  UBYTE* chanMtlId = nullptr;
  uint16_t* chanNodeId = nullptr;
  float* chanUv = nullptr;        // two floats per pixel
  ULONG* chanNormal = nullptr;
  RealPixel* chanRealPix = nullptr;
  UBYTE* chanCoverage = nullptr;
  Color24* chanBg = nullptr;
  int16_t* chanRenderId = nullptr;
  int imageBlurNeeded = 0;
  Tab<Instance*> instanceTable;
  Tab<RenderLight*> lightTable;
  RenderContext rc;
  // Supersampling constants.
  int K = 1, K2 = 1;
  float invK = 1.0f;
  int Km1 = 1;
  float invKm1 = 1.0f;
  int KK = 1;
  float invKK = 1.0f;
  RenderInfo* renderInfo = nullptr;
  int manualClip = 0;
  int instanceCount = 0;
  int lightCount = 0;
  int faceCount = 0;
  int vertexCount = 0;
  int imageBlurInstances = 0;
  int useDefaultLights = 1;
  int raytracedLightCount = 0, shadowedLightCount = 0;
  std::vector<ThreadRecord*> threadRecords;  // 2 x threadCount, made on the first frame
  float outputGamma = 1.0f;
  Bitmap* outputBitmap = nullptr;
  RendProgressCallback* progress = nullptr;
  int currentLight = 0;
  int viewIsIdentity = 0;
  struct SubRenderParams {
    int rendType = 0, fieldRender = 0, evenLines = 0, doingMirror = 0, doEnvMap = 0;
    int devWidth = 0, devHeight = 0;
    float devAspect = 1.0f;
    int xorg = 0, yorg = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  } subRenderParams;
  TimeValue frameTime = 0;
  float* filterLines[3] = {nullptr, nullptr, nullptr};
  // Pixel-size filter: three rows of three weights, the scale and the on flag.
  float filterWeights[9] = {};
  float filterScale = 1.0f;
  int filterOn = 0;

  // --- Frame driver state.
  int ssWidth = 0, ssHeight = 0;  // supersampled size
  FrameRendParams* frameParams = nullptr;
  struct { int x0 = 0, x1 = 0, y0 = 0, y1 = 0; } renderWindow;
  int selectedOnly = 0;
  int backfaceCull = 1;
  int needsBackground = 0;
  int primaryRaysTraced = 0;
  int mapPassActive = 0, mirrorMapPass = 0, reflectMapPass = 0;
  int fieldsActive = 0, currentFieldOdd = 0;
  int gbufferRequested = 0;
  int renderingLines = 0;
  volatile int lastLineWritten = 0;
  int supersampledBuffers = 1;
  int mirroredView = 0;
  SceneOctree* octree = nullptr;
  Box3 sceneBox;
  std::vector<ShadowMapGeneratorImpl*> shadowCameras;
  std::vector<RaytracedShadowGeneratorImpl*> shadowGenerators;
  Bitmap* mapBitmap = nullptr;
  int creationCounter = 0;
  int savedEditorParams[10] = {};
  float savedEditorPixelSize = 1.0f;
  DefaultLight* defaultLights = nullptr;
  int numDefaultLights = 0;
  Atmospheric* atmos() { return rc.atmos; }
  Texmap* envMap() { return rc.envMap; }

  // Progress titles: the renderer's index into the ten-entry stack that all renderers share.
  int titleIndex = -1;
  void pushTitle(const char* text);
  void popTitle();
  int reportProgress(int done, int total);
  int pollAbort();

  // Whether line y belongs to the field being rendered.
  bool lineInField(int y) const { return !fieldsActive || (y & 1) == currentFieldOdd; }
};

// The progress-title stack shared by every renderer object (not guarded: two renderers rendering
// at once would interleave their titles).
extern const char* g_titleStack[10];

}  // namespace veltra
