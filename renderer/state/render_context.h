// The render context: the host's render global context (what materials, maps and atmospheres
// are handed) followed by the renderer's copies of the host's render settings, the parameter set
// and the per-frame values of the camera set-up. One lives in every renderer object for its
// whole life; the methods are implemented by the frame driver (frame/render_context.cpp).
#pragma once

#include "host/render.h"
#include "params/renderer_parameters.h"

namespace veltra {

class RaytraceRenderer;
class CameraProjection;
class LineRenderer;

constexpr int MAX_WORKERS = 16;
constexpr float FAR_DEPTH = -1.0e30f;  // depth of a pixel that shows no surface
constexpr int TITLE_STACK_SIZE = 10;

// A raster rectangle: columns x0..x1, lines y0..y1 (inclusive).
struct RasterWindow {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// Its first part (the host's RenderGlobalContext) is what shading sees.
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
  int isNetRender = 0;         // no dialog or message box is shown
  int fieldRenderFlag = 0;     // host's field-rendering switch
  int fieldOrderFlag = 0;      // 0 even lines first, 1 odd lines first
  float frameDuration = 1.0f;  // ticks of one frame, as float (also frameDur)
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
  int width = 0, height = 0;  // output size
  float invWidth = 0, invHeight = 0;
  float perspF = 0.0f;                     // -1 / tan(fov / 2) of a perspective view
  float perspFAspect = 0.0f;               // -perspF * devAspect
  float outsideIor = 1.0f;                 // index of refraction outside every object
  float worldBoxMargin = 0.1f;             // margin added to instance boxes with no flat extent
  LineRenderer* firstHitObject = nullptr;  // the job's line renderer (owned by the renderer)
  CameraProjection* cameraProjection = nullptr;  // the render camera (owned by the renderer)
  int aborted = 0;                               // the last threaded pass was stopped by the user
  int blowupOn = 0;
  float blowupX0 = 0, blowupY0 = 0, blowupScaleX = 1, blowupScaleY = 1;
  int threadCount = 1;  // processors (1 with the host's multi-thread switch off)
};

}  // namespace veltra
