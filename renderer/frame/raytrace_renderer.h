// The renderer object and its render context.
//
// The host creates one RaytraceRenderer through the class descriptor, gives it its parameters
// (Load or defaults), and calls Open once, Render once per frame and Close once, on its main
// thread. The object owns the job's instances, render lights, line renderer, camera projection,
// thread records and every array obtained with rendererAlloc. Its state is split by lifetime
// (state/frame_state.h): JobState for the job, FrameSetup for one frame, PassControl for what a
// running pass shares, and the RenderContext (state/render_context.h) for the parameters and the
// host's settings. The subsystems see the prepared frame through view().
//
// Threads: everything here runs on the host's main thread except the worker threads of the
// threaded pass, which read the prepared frame and write only their own ThreadRecord and lines.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host/bitmap.h"
#include "host/mtl.h"
#include "host/render.h"
#include "params/renderer_parameters.h"
#include "state/frame_state.h"
#include "state/render_context.h"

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
// How the renderer names itself in the host's log.
constexpr const char* PLUGIN_NAME = "veltrarend";

// The statistics interface over one renderer.
class RenderStatistics : public IRenderStatistics {
 public:
  explicit RenderStatistics(RaytraceRenderer* r) : renderer(r) {}
  std::vector<std::pair<std::string, double>> Statistics() override;
  RaytraceRenderer* renderer;
};

// The stop interface over one renderer: sets the flag the workers read after every line.
class RenderStop : public IRenderStop {
 public:
  explicit RenderStop(RaytraceRenderer* r) : renderer(r) {}
  void RequestStop() override;
  RaytraceRenderer* renderer;
};

class RaytraceRenderer : public Renderer, public JobState, public FrameSetup, public PassControl {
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
  // IRenderStatistics of the last job; I_RENDER_STOP: IRenderStop.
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
  bool privateMeshCopies() const { return view().privateMeshCopies(); }
  // The largest number of nested secondary rays (occluder cache depth).
  int maxTraceLevel() const;

  // --- Pass control (see PassControl).
  void pushTitle(const char* text) final;
  void popTitle() final;
  int reportProgress(int done, int total) final;
  int pollAbort() final;
  void publishOctreeMemory(int bytes) final { rc.usedOctreeMemory = bytes; }

  // The prepared frame as the subsystems see it.
  const FrameView& view() const { return frameView; }

  // Installs the job's line renderer (the render context's firstHitObject): the renderer owns it
  // until Close, which releases and deletes it. A line renderer installed before replaces it.
  void installLineRenderer(std::unique_ptr<LineRenderer> lines);

  // --- The renderer's own fields (the job's and the frame's are in its bases).
  RenderContext rc;
  // The job's line renderer and render camera; rc.firstHitObject and rc.cameraProjection point
  // at them while the job runs.
  std::unique_ptr<LineRenderer> lineRenderer;
  std::unique_ptr<CameraProjection> renderCamera;
  // The view handed to the host's render-mesh evaluation.
  class RenderView : public View {
   public:
    RenderContext* rc = nullptr;
    // Projects a camera-space point to the screen with the render context's projection.
    Point2 ViewToScreen(Point3 p) override;
  } renderView;
  int renderingLines = 0;  // the line passes run: pollAbort may stop
  // The polling interval of the band wait (milliseconds).
  int progressWaitMs = 1000;
  Atmospheric* atmos() { return rc.atmos; }
  Texmap* envMap() { return rc.envMap; }
  const FrameView frameView{rc, *this, *this, *this};
  // The records as the sampling code receives them (line renderers, first-hit pass, pixel
  // output, shadow cameras).
  const RenderState state{rc, *this, *this, *this, frameView};
  ParameterNames parameterNames{&rc};
  RenderStatistics statistics{this};
  RenderStop stopper{this};

 private:
  // The operations the host calls run these under the plug-in boundary's guard (no exception
  // leaves the renderer: it is logged and the operation answers its failure).
  int openJob(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
              DefaultLight* defaultLights, int numDefLights);
  void closeJob(HWND hwnd);
  int renderFrame(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
                  RendProgressCallback* prog, ViewParams* viewPar);
  // After a Render that failed: stops and waits for the workers and frees the frame's data.
  void abandonFrame() noexcept;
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
  // Render's steps, in their order: the output bitmap; the output size, view and render camera;
  // the bitmap's projection record; the frame's copies of the size and the host's per-frame
  // parameters; the cleared bitmap and its G-buffer channels; the image-blur depth and id
  // arrays; the pixel-size filter lines; the progress callback and first title; the thread
  // records; the region rectangle; the fields or the single pass; the finished image.
  void startFrame(TimeValue t, Bitmap* tobm, RendProgressCallback* prog);
  void setupOutputView(TimeValue t, FrameRendParams& frp, ViewParams* viewPar);
  void fillRenderInfo();
  void copyFrameParameters(const FrameRendParams& frp);
  void clearOutputAndChannels();
  void requestGBufferChannels(ULONG mask);
  void allocImageBlurBuffers();
  void freeImageBlurBuffers();
  void setupPixelSizeFilterLines();
  void beginFrameProgress(RendProgressCallback* prog);
  void prepareThreadRecords();
  void setupRegionRectangle();
  void renderFieldsOrFrame(TimeValue t, HWND hwnd, Bitmap* tobm);
  void finishFrame(RendProgressCallback* prog);
  // renderPass's steps, in their order: the frame's view and camera; the instances in world
  // space and the thread records' frame scratch; the lights, the environment and the
  // atmosphere at t; the raster window, flags and region of the render type; the sample grid
  // K/K2/invKK...; the job's line renderer; the sub-render parameters; the light lists and the
  // materials' own maps (0: the frame is not rendered); the projection, the trace method and
  // the threaded pass.
  void setupFrameView(TimeValue t, int width, int height);
  void prepareFrameInstances(TimeValue t);
  void updateLightsAndMaps(TimeValue t);
  void setupRenderWindow(int width, int height);
  void setupSampleGrid(int width, int height);
  void setupLineRenderer();
  void setupSubRenderParams();
  int buildLightListsAndMaps();
  void renderLines();
  void blurFinishedImage(TimeValue t);
  // The render camera's clipping range from the view.
  void setClipRange();
  void renderFields(TimeValue t, HWND hwnd, Bitmap* tobm);
  // The band loop of the threaded pass.
  int runBands(LineRenderer* fh, int first, int last, int workers);
};

// The progress-title stack shared by every renderer object (not guarded: two renderers rendering
// at once would interleave their titles).
extern const char* g_titleStack[TITLE_STACK_SIZE];

}  // namespace veltra
