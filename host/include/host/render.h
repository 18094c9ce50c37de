// The renderer interface of the host and the records that pass between host and renderer.
//
// The host creates a Renderer through its class descriptor, gives it its parameters (Load, or
// the defaults), and drives one render job: Open once, Render once per frame, Close once, all on
// the host's main thread. RendParams carries the job's settings, FrameRendParams the frame's,
// ViewParams a view that is not a scene node. The renderer in turn offers a
// RenderGlobalContext to materials, maps and atmospheres while it shades, and RenderInstances
// for the rendered nodes. The progress callback reports titles and progress and answers whether
// to go on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/bitmap.h"
#include "host/light.h"
#include "host/mtl.h"
#include "host/node.h"

class Renderer;
class RenderInstance;
class Atmospheric;

// Render types of RendParams.
constexpr int RENDTYPE_NORMAL = 0;
constexpr int RENDTYPE_REGION = 1;
constexpr int RENDTYPE_BLOWUP = 2;
constexpr int RENDTYPE_SELECT = 3;

// Video colour check: NTSC or PAL, and how a hot colour is corrected.
constexpr int NTSC = 0;
constexpr int PAL = 1;
constexpr int VID_CORRECT_FLAG = 0;  // make the pixel black
constexpr int VID_CORRECT_LUMA = 1;  // scale the luminance down
constexpr int VID_CORRECT_SAT = 2;   // scale the saturation down

// Projection types.
constexpr int PROJ_PERSPECTIVE = 0;
constexpr int PROJ_PARALLEL = 1;

// Field order.
constexpr int FIELD_EVEN = 0;
constexpr int FIELD_ODD = 1;

// The job's settings.
class RendParams {
 public:
  int rendType = RENDTYPE_NORMAL;
  int nMinx = 0, nMaxx = 0, nMiny = 0, nMaxy = 0;  // region or blow-up rectangle
  BOOL isNetRender = 0;
  BOOL fieldRender = 0;
  int fieldOrder = FIELD_EVEN;
  TimeValue frameDur = 160;  // duration of one frame in ticks
  BOOL colorCheck = 0;
  int vidCorrectMethod = VID_CORRECT_LUMA;
  int ntsc_pal = NTSC;
  BOOL superBlack = 0;
  int sbThresh = 4096;
  BOOL rendHidden = 0;
  BOOL force2Side = 0;
  BOOL inMtlEdit = 0;
  float mtlEditTile = 1.0f;
  BOOL mtlEditAA = 0;
  BOOL useEnvironAlpha = 0;
  BOOL dontAntialiasBG = 0;
  BOOL useDisplacement = 1;
  BOOL multiThread = 1;  // the host's multi-thread switch
  Texmap* envMap = nullptr;
  Atmospheric* atmos = nullptr;
};

// The frame's settings.
class FrameRendParams {
 public:
  Color ambient{0.1f, 0.1f, 0.1f};
  Color background{0, 0, 0};
  Color globalLightLevel{1, 1, 1};
  float frameDuration = 1.0f;  // in frames
  float relSubFrameDuration = 1.0f;
};

// A view that is not a scene node (a viewport), or the one the renderer derives from a node.
class ViewParams {
 public:
  Matrix3 prevAffineTM;  // world to camera, previous frame
  Matrix3 affineTM;      // world to camera
  int projType = PROJ_PERSPECTIVE;
  float hither = 0.1f;
  float yon = -1.0e30f;
  float distance = 0.0f;
  float zoom = 1.0f;      // parallel views: visible width = zoom * 400 units
  float fov = 0.785398f;  // horizontal field of view, radians
  float nearRange = 0.0f;
  float farRange = 500.0f;
};

// Progress reports of a render.
constexpr int RENDPROG_ABORT = 0;
constexpr int RENDPROG_CONTINUE = 1;

class RendProgressCallback {
 public:
  virtual ~RendProgressCallback() = default;
  virtual void SetTitle(const char* title) = 0;
  // Answers RENDPROG_CONTINUE to go on, RENDPROG_ABORT to stop.
  virtual int Progress(int done, int total) = 0;
  virtual void SetCurField(int which) {}
  virtual void SetSceneStats(int nlights, int nrayTraced, int nshadowed, int nobj, int nfaces) {}
};

// ---------------------------------------------------------------------------------------------
// Rays and hits of the host's world intersection.

struct Ray {
  Point3 p;    // origin
  Point3 dir;  // unit direction
};

class ISect {
 public:
  float t = 0.0f;
  BOOL exit = 0;
  BOOL backFace = 0;
  RenderInstance* inst = nullptr;
  int fnum = 0;
  Point3 bc;  // barycentric coordinates
  Point3 p;   // hit point, transformed
  Point3 pc;  // hit point, untransformed
  ULONG matreq = 0;
  int mtlNum = 0;
  ISect* next = nullptr;
};

class ISectList {
 public:
  ISectList() = default;
  ISectList(const ISectList&) = delete;
  ISectList& operator=(const ISectList&) = delete;
  ~ISectList() { Clear(); }
  ISect* first = nullptr;
  void Add(ISect* is);  // appends, keeping the list in order of t
  void Clear();
  int Count() const;
};
ISect* GetNewISect();
void DiscardISect(ISect* is);

// ---------------------------------------------------------------------------------------------
// What the renderer offers shading while it renders.

class RenderGlobalContext {
 public:
  Renderer* renderer = nullptr;
  int projType = PROJ_PERSPECTIVE;
  int devWidth = 0, devHeight = 0;
  float xscale = 0, yscale = 0;
  float xc = 0, yc = 0;
  BOOL antialias = 0;
  Matrix3 camToWorld, worldToCam;
  float nearRange = 0.0f, farRange = 500.0f;
  float devAspect = 1.0f;
  float frameDur = 1.0f;
  Texmap* envMap = nullptr;
  Atmospheric* atmos = nullptr;
  TimeValue time = 0;
  BOOL inMtlEdit = 0;
  BOOL fieldRender = 0;
  BOOL first_field = 0;
  BOOL field_order = 0;

  virtual ~RenderGlobalContext() = default;
  virtual int NumRenderInstances() { return 0; }
  virtual RenderInstance* GetRenderInstance(int i) { return nullptr; }
  // The global environment's colour along the ray of sc (isBG: seen as background).
  virtual AColor EvalGlobalEnvironMap(ShadeContext& sc, Ray& r, BOOL isBG) {
    return AColor(0, 0, 0, 1);
  }
  // Intersects a ray with one instance.
  virtual BOOL IntersectRay(RenderInstance* inst, Ray& ray, ISect& isct, ISectList& xpList,
                            BOOL findExit) {
    return 0;
  }
  // Intersects a ray with the world, skipping the instance with render id skipID; hit receives
  // the nearest hit and xpList every object's nearest hit.
  virtual BOOL IntersectWorld(Ray& ray, int skipID, ISect& hit, ISectList& xpList) { return 0; }
  virtual ViewParams* GetViewParams() { return nullptr; }
  virtual int Execute(int cmd) { return 0; }
};

// One rendered node as materials and maps see it.
class RenderInstance {
 public:
  ULONG flags = 0;
  Mtl* mtl = nullptr;
  float wireSize = 1.0f;
  Mesh* mesh = nullptr;
  float vis = 1.0f;
  int nodeID = 0;
  int objMotBlurFrame = 0;
  int objBlurID = 0;
  Matrix3 objToWorld;
  Matrix3 objToCam;
  Matrix3 normalObjToCam;
  Matrix3 camToObj;
  Box3 obBox;
  Point3 center;
  float radsq = 0.0f;

  virtual ~RenderInstance() = default;
  virtual RenderInstance* Next() = 0;
  virtual Interval MeshValidity() = 0;
  virtual int NumLights() = 0;
  virtual LightDesc* Light(int n) = 0;
  virtual int NumShadLights() = 0;
  virtual LightDesc* ShadLight(int n) = 0;
  virtual INode* GetINode() = 0;
  virtual Object* GetEvalObject() = 0;
  virtual ULONG MtlRequirements(int mtlNum) = 0;
  virtual Point3 GetFaceNormal(int faceNum) = 0;
  virtual Point3 GetFaceVertNormal(int faceNum, int vertNum) = 0;
  virtual void GetFaceVertNormals(int faceNum, Point3 n[3]) = 0;
  virtual Point3 GetCamVert(int vertNum) = 0;
  virtual void GetObjVerts(int fnum, Point3 obp[3]) = 0;
  virtual void GetCamVerts(int fnum, Point3 cp[3]) = 0;
  virtual int Execute(int cmd) { return 0; }
};

// ---------------------------------------------------------------------------------------------
// The render dialog's parameter interface (headless) and the renderer's parameter panel.

class RollupWindow;  // host/ui.h

class IRendParams {
 public:
  virtual ~IRendParams() = default;
  virtual TimeValue GetTime() = 0;
  // Output height, for the panel's "use output height" button.
  virtual int GetOutputHeight() = 0;
  // The render dialog's rollup window: the panel adds its pages there and hands it the mouse
  // messages of its pages (RenderParamsWindow of host/ui.h is the host's).
  virtual RollupWindow* Rollup() = 0;
};

class RendParamDlg {
 public:
  virtual ~RendParamDlg() = default;
  virtual void AcceptParams() = 0;
  virtual void RejectParams() {}
  virtual void DeleteThis() { delete this; }
};

// ---------------------------------------------------------------------------------------------
// Settings by name. A renderer that wants its settings set from outside the render dialog (a
// command line, a scene file) answers GetInterface(I_PARAMETER_NAMES) with this interface.

constexpr ULONG I_PARAMETER_NAMES = 0x56540001;

struct ParameterDescription {
  std::string name;          // the setting's name ("samplesPerPixel")
  std::string type;          // "flag", "int", "float", "string", "point3"
  std::string defaultValue;  // as text
  std::string range;         // "2..8", empty when any value goes
  std::string label;         // the control's label in the render dialog
};

class IParameterNames {
 public:
  virtual ~IParameterNames() = default;
  virtual std::vector<ParameterDescription> DescribeParameters() = 0;
  // The current value as text; false for an unknown name.
  virtual bool GetParameter(const char* name, std::string& value) = 0;
  // Sets a value from text. An unknown name, a value of the wrong type or one outside the range
  // is refused with a message naming the problem (and, for an unknown name, the valid names).
  virtual bool SetParameter(const char* name, const char* value, std::string& error) = 0;
};

// Render statistics: what the last render measured (name, value), in a stable order.
constexpr ULONG I_RENDER_STATISTICS = 0x56540002;

class IRenderStatistics {
 public:
  virtual ~IRenderStatistics() = default;
  virtual std::vector<std::pair<std::string, double>> Statistics() = 0;
};

// Stopping a render from another thread: the running Render stops as if its progress callback had
// answered RENDPROG_ABORT, the workers after the line they are on, without waiting for the next
// progress poll. Safe to call from any thread while the renderer exists; a request made while no
// frame renders is forgotten by the next Open.
constexpr ULONG I_RENDER_STOP = 0x56540003;

class IRenderStop {
 public:
  virtual ~IRenderStop() = default;
  virtual void RequestStop() = 0;
};

// ---------------------------------------------------------------------------------------------
// Renderer

class Renderer : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return RENDERER_CLASS_ID; }
  // Opens a render job on the scene rooted at scene. vnode is the camera or light node the view
  // comes from (may be null: then viewPar describes the view). Returns 1.
  virtual int Open(INode* scene, INode* vnode, ViewParams* viewPar, RendParams& rp, HWND hwnd,
                   DefaultLight* defaultLights = nullptr, int numDefLights = 0) = 0;
  // Renders the frame at t into tobm. Returns 1 when finished, 0 when stopped.
  virtual int Render(TimeValue t, Bitmap* tobm, FrameRendParams& frp, HWND hwnd,
                     RendProgressCallback* prog = nullptr, ViewParams* viewPar = nullptr) = 0;
  virtual void Close(HWND hwnd) = 0;
  virtual RendParamDlg* CreateParamDialog(IRendParams* ir, BOOL prog = 0) = 0;
  virtual void ResetParams() = 0;
};
