/*
 * Renders the scene from a view that a map supplies, by borrowing the renderer that is drawing the
 * frame. The constructor picks a face of the instance and derives from it the mirror plane and the
 * transforms that go with it. Render then saves the renderer's settings, changes them, runs the
 * threaded pass through renderMirror or renderReflect, and puts everything back, with the instance
 * itself switched off meanwhile. The remaining methods answer a map's questions about the
 * instance, the view and its place on the screen.
 */
#include "frame/map_render_context.h"

#include <algorithm>
#include <cmath>

#include "frame/raytrace_renderer.h"
#include "octree/scene_octree.h"
#include "sampling/line_renderer.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"

namespace veltra {

namespace {

// A world-to-camera transform with its three axis rows of unit length.
Matrix3 normalisedView(const Matrix3& tm) {
  // Row 3, the translation, stays as it is; only scale in the axes goes, so (0, 2, 0) becomes (0,
  // 1, 0).
  Matrix3 m = tm;
  for (int i = 0; i < 3; ++i) m.SetRow(i, Normalize(m.GetRow(i)));
  return m;
}

// The settings a map render changes and puts back, whatever kind of map it renders.
struct SavedSettings {
  // There is no destructor to put things back: restore has to be called on the way out.
  explicit SavedSettings(RaytraceRenderer& r)
      : rc(r.rc),
        traceLevel(r.rc.traceLevel),
        reflectionTraceLevel(r.rc.reflectionTraceLevel),
        refractionTraceLevel(r.rc.refractionTraceLevel),
        cameraType(r.rc.cameraType),
        depthOfField(r.rc.depthOfField),
        renderOverImage(r.rc.renderOverImage),
        mapBitmap(r.mapBitmap),
        renderWindow(r.renderWindow),
        worldToCam(r.rc.worldToCam),
        camToWorld(r.rc.camToWorld),
        mirroredView(r.mirroredView),
        filterOn(r.filterOn),
        fieldsActive(r.fieldsActive),
        mappedInstance(r.mappedInstance),
        mapPassState(r.mapPassState) {
    // The lens flag and the type live in the camera object, not in the render context, so they are
    // saved separately and only when there is a camera.
    if (CameraProjection* camera = r.rc.cameraProjection) {
      lensReady = camera->lensReady;
      cameraTypeOfCamera = camera->type;
    }
  }
  void restore(RaytraceRenderer& r) const {
    r.rc.traceLevel = traceLevel;
    r.rc.reflectionTraceLevel = reflectionTraceLevel;
    r.rc.refractionTraceLevel = refractionTraceLevel;
    r.rc.cameraType = cameraType;
    r.rc.depthOfField = depthOfField;
    r.rc.renderOverImage = renderOverImage;
    r.mapBitmap = mapBitmap;
    r.renderWindow = renderWindow;
    r.rc.worldToCam = worldToCam;
    r.rc.camToWorld = camToWorld;
    r.mirroredView = mirroredView;
    r.filterOn = filterOn;
    r.fieldsActive = fieldsActive;
    r.mappedInstance = mappedInstance;
    r.mapPassState = mapPassState;
    if (CameraProjection* camera = r.rc.cameraProjection) {
      camera->lensReady = lensReady;
      camera->type = cameraTypeOfCamera;
    }
  }
  // A reference to the live context, not a copy: it shows changed values, so restore works from
  // the separate fields.
  const RenderContext& rc;
  int traceLevel, reflectionTraceLevel, refractionTraceLevel, cameraType, depthOfField;
  int renderOverImage;
  Bitmap* mapBitmap;
  RasterWindow renderWindow;
  Matrix3 worldToCam, camToWorld;
  int mirroredView, filterOn, fieldsActive;
  Instance* mappedInstance;
  MapPassState* mapPassState;
  int lensReady = 0;
  int cameraTypeOfCamera = Standard;
};

// The projection state of the render context that an automatic reflect/refract map replaces.
struct SavedProjection {
  // The view matrices are not among these fields; SavedSettings holds them.
  explicit SavedProjection(const RenderContext& rc)
      : width(rc.width),
        height(rc.height),
        devWidth(rc.devWidth),
        devHeight(rc.devHeight),
        projType(rc.projType),
        devAspect(rc.devAspect),
        xscale(rc.xscale),
        yscale(rc.yscale),
        xc(rc.xc),
        yc(rc.yc),
        invWidth(rc.invWidth),
        invHeight(rc.invHeight),
        perspF(rc.perspF),
        perspFAspect(rc.perspFAspect) {}
  void restore(RenderContext& rc) const {
    rc.width = width;
    rc.height = height;
    rc.devWidth = devWidth;
    rc.devHeight = devHeight;
    rc.projType = projType;
    rc.devAspect = devAspect;
    rc.xscale = xscale;
    rc.yscale = yscale;
    rc.xc = xc;
    rc.yc = yc;
    rc.invWidth = invWidth;
    rc.invHeight = invHeight;
    rc.perspF = perspF;
    rc.perspFAspect = perspFAspect;
  }
  int width, height, devWidth, devHeight, projType;
  float devAspect, xscale, yscale, xc, yc, invWidth, invHeight, perspF, perspFAspect;
};

}  // namespace

MapRenderContext::MapRenderContext(RaytraceRenderer* r, Instance* inst, int subMtl)
    : r_(r), inst_(inst), subMtl_(subMtl) {
  // The first face with the wanted material ID stands for the whole mirror: with subMtl 2 and face
  // IDs 0, 0, 2, 2 it is face 2. A negative subMtl takes face 0.
  const Mesh* mesh = inst ? inst->mesh : nullptr;
  if (mesh)
    for (int f = 0; f < mesh->getNumFaces(); ++f)
      if (subMtl < 0 || int(mesh->faces[size_t(f)].getMatID()) == subMtl) {
        face_ = f;
        break;
      }
  computeMirror();
}

// A camera-space mesh goes through the current camToWorld, so the result depends on the view set
// at the time of the call.
Point3 MapRenderContext::worldVertex(int v) const {
  const Mesh* mesh = inst_->mesh;
  const Point3 p = mesh->verts[size_t(v)];
  switch (inst_->meshSpace) {
    case MESH_SPACE_WORLD:
      return p;
    case MESH_SPACE_CAMERA:
      return p * r_->rc.camToWorld;
    default:
      return p * inst_->objToWorld;
  }
}

void MapRenderContext::computeMirror() {
  if (face_ < 0) return;
  const Face& fc = inst_->mesh->faces[size_t(face_)];
  for (int k = 0; k < 3; ++k) verts_[k] = worldVertex(int(fc.v[k]));
  // A transform of negative parity reverses the winding. Swapping the ends turns the normal round:
  // (0,0,0), (1,0,0), (1,1,0) gives (0,0,1), and in reverse order (0,0,-1).
  if (inst_->negParity) std::swap(verts_[0], verts_[2]);
  const Point3 e0 = verts_[1] - verts_[0], e1 = verts_[2] - verts_[1];
  normal_ = Normalize(CrossProd(e0, e1));
  // Points p on the plane satisfy normal . p + w = 0; for a face at z = 5 facing up this is (0, 0,
  // 1, -5).
  plane_ = Point4(normal_.x, normal_.y, normal_.z, -DotProd(normal_, verts_[0]));
  // Maps (u, v, n) to verts_[0] + u * e0 + v * e1 + n * normal_, so (1, 0, 0) is the second vertex
  // and (1, 1, 0) the third.
  edges_ = Matrix3(e0, e1, normal_, verts_[0]);
  edgesInv_ = Inverse(edges_);
  // Unlike edges_, this frame has unit axes at right angles, so distances survive the change of
  // space. The face lies in its z = 0 plane, with verts_[1] at the origin.
  const Point3 x = Normalize(e0);
  const Point3 y = CrossProd(normal_, x);
  frame_ = Matrix3(x, y, normal_, verts_[1]);
  // An identity frame would read as "no transform": its first axis is turned round.
  if (frame_.IsIdentity()) frame_.SetRow(0, Point3(-1, 0, 0));
  frameInv_ = Inverse(frame_);
  // Measured from the world origin, not from the plane: a camera at z = 8 over an upward face at z
  // = 5 gives 8, and adding plane_'s last component gives the distance 3.
  cameraAlongNormal_ = DotProd(r_->rc.camToWorld.GetTrans(), normal_);
}

INode* MapRenderContext::GetNode() { return inst_ ? inst_->node : nullptr; }

int MapRenderContext::NodeRenderID() { return inst_ ? inst_->nodeID : -1; }

void MapRenderContext::GetCurrentViewParams(ViewParams& vp) { vp = r_->viewParams; }

void MapRenderContext::GetSubRendParams(SubRendParams& srp) {
  const auto& s = r_->subRenderParams;
  srp.rendType = s.rendType;
  srp.fieldRender = s.fieldRender;
  srp.evenLines = s.evenLines;
  // Taken from the running pass, not from the stored parameters, so it is set only while a mirror
  // build is being asked for.
  srp.doingMirror = r_->mirrorMapPass;
  srp.doEnvMap = s.doEnvMap;
  srp.devWidth = s.devWidth;
  srp.devHeight = s.devHeight;
  srp.devAspect = s.devAspect;
  srp.xorg = s.xorg;
  srp.yorg = s.yorg;
  srp.xmin = s.xmin;
  srp.xmax = s.xmax;
  srp.ymin = s.ymin;
  srp.ymax = s.ymax;
}

void MapRenderContext::FindMtlPlane(Point4& plane) { plane = plane_; }

void MapRenderContext::FindMtlScreenBox(Rect& sbox, const Matrix3* viewTM, int mtlIndex) {
  const RenderContext& rc = r_->rc;
  // At least 1, so that the clamps below never get an upper bound under 0.
  const int w = std::max(rc.width, 1), h = std::max(rc.height, 1);
  Rect whole{0, 0, w - 1, h - 1};
  // The whole frame is the answer that each early return leaves behind, including the one for a
  // mesh without a matching face.
  sbox = whole;
  if (rc.renderMethod == RENDER_METHOD_NONE || !inst_ || !inst_->mesh) return;

  const Matrix3 view = viewTM ? normalisedView(*viewTM) : rc.worldToCam;
  const Mesh* mesh = inst_->mesh;
  // Starts inside out; if no vertex is taken in, x0 stays above x1, which the test after the loop
  // detects.
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (const Face& fc : mesh->faces) {
    if (mtlIndex >= 0 && int(fc.getMatID()) != mtlIndex) continue;
    for (int k = 0; k < 3; ++k) {
      const Point3 p = worldVertex(int(fc.v[k])) * view;
      float sx, sy;
      if (rc.projType == PROJ_PARALLEL) {
        sx = rc.xc + p.x * rc.xscale;
        sy = rc.yc + p.y * rc.yscale;
      } else {
        // A vertex at or behind the eye may be seen anywhere.
        if (p.z >= 0.0f) return;
        // Visible points have negative z, so the division also flips the sign: with xc 320, xscale
        // -400, x 1 and z -4 the result is 420.
        sx = rc.xc + p.x * rc.xscale / p.z;
        sy = rc.yc + p.y * rc.yscale / p.z;
      }
      x0 = std::min(x0, sx);
      x1 = std::max(x1, sx);
      y0 = std::min(y0, sy);
      y1 = std::max(y1, sy);
    }
  }
  if (x0 > x1) return;
  // One pixel of margin for the pixels the triangles' edges touch.
  sbox.left = std::clamp(int(std::floor(x0)) - 1, 0, w - 1);
  // Extents of 10.3 to 20.7 give pixels 9 to 21. A box wholly off the screen collapses onto the
  // border: in a width of 640, one starting at 700 becomes column 639.
  sbox.right = std::clamp(int(std::floor(x1)) + 1, 0, w - 1);
  sbox.top = std::clamp(int(std::floor(y0)) - 1, 0, h - 1);
  sbox.bottom = std::clamp(int(std::floor(y1)) + 1, 0, h - 1);
}

Box3 MapRenderContext::CameraSpaceBoundingBox() { return inst_ ? inst_->camBox : Box3(); }

Matrix3 MapRenderContext::ObjectToWorldTM() { return inst_ ? inst_->objToWorld : Matrix3(); }

RenderGlobalContext* MapRenderContext::GetGlobalContext() { return &r_->rc; }

// Having nothing to draw on counts as success (1); otherwise the answer is that of the pass, 0
// when it did not finish.
int MapRenderContext::Render(Bitmap* bm, ViewParams& vp, SubRendParams& srp, Point4*, int) {
  RaytraceRenderer& r = *r_;
  if (!bm || !inst_ || bm->Width() <= 0 || bm->Height() <= 0) return 1;
  RenderContext& rc = r.rc;
  // Has to come before the first change below, or restore would bring back map settings.
  const SavedSettings saved(r);

  // Map pass; rays go no deeper than the iterations.
  r.mapPassActive = 1;
  rc.traceLevel = rc.reflectionTraceLevel = rc.refractionTraceLevel = rc.renderingIterations;
  r.mapBitmap = bm;
  // The whole-frame pixel filter belongs to the output, not to the map; a map has every line,
  // whichever field the frame renders.
  r.filterOn = 0;
  r.fieldsActive = 0;

  // A standard camera without its lens.
  CameraProjection* camera = rc.cameraProjection;
  rc.cameraType = Standard;
  rc.depthOfField = 0;
  if (camera) {
    camera->lensReady = 0;
    if (camera->type != Parallel) camera->type = Standard;
  }

  // Lives on this call's stack; saved.restore takes the pointer out of the renderer before it
  // goes.
  MapPassState state;
  state.owner = inst_;
  r.mapPassState = &state;
  const int answer = r.mirrorMapPass ? renderMirror(bm, vp, srp) : renderReflect(bm, vp, srp);

  // The octree of a finished map is of no use to the frame.
  if (answer && r.octree) {
    r.octree->Free();
    r.octree.reset();
  }

  // Everything back; the line renderer to the output.
  saved.restore(r);
  // renderReflect may have sized the line renderer to its map. Width and height are the frame's
  // again here, since renderReflect restores its projection before returning.
  if (LineRenderer* fh = rc.firstHitObject) {
    fh->resize(rc.width, rc.height);
    fh->clearBand();
  }
  r.mapPassActive = 0;
  return answer;
}

int MapRenderContext::renderMirror(Bitmap* bm, ViewParams& vp, SubRendParams& srp) {
  RaytraceRenderer& r = *r_;
  RenderContext& rc = r.rc;
  rc.worldToCam = normalisedView(vp.affineTM);
  rc.camToWorld = Inverse(rc.worldToCam);
  // A reflected view has a negative determinant: reversing one axis of a rotation turns 1 into -1.
  r.mirroredView = rc.worldToCam.Determinant() < 0.0f ? 1 : 0;
  // The constructor computed this for the camera of that moment; the view has just been replaced.
  cameraAlongNormal_ = DotProd(rc.camToWorld.GetTrans(), normal_);
  r.mapPassState->clipToMirror = face_ >= 0 ? 1 : 0;
  // Row vectors multiply from the left, so a point goes from camera to world and then into the
  // mirror's frame, where the sign of z tells its side of the plane.
  r.mapPassState->camToMirror = rc.camToWorld * frameInv_;
  const int w = std::min(rc.width, bm->Width()), h = std::min(rc.height, bm->Height());
  // Bounds are inclusive and kept within both frame and bitmap: with a width of 640, a bitmap 320
  // wide and xmax 500, the last column is 319.
  r.renderWindow = RasterWindow{std::max(srp.xmin, 0), std::min(srp.xmax, w - 1),
                                std::max(srp.ymin, 0), std::min(srp.ymax, h - 1)};
  rc.renderOverImage = 0;
  r.pushTitle("Rendering Mirror Maps");
  // Keeps the object out of its own picture. Setting it back to 1 afterwards is right because
  // buildMaterialMaps asks only for active instances.
  inst_->active = 0;
  r.mappedInstance = inst_;
  // An empty window skips the pass and counts as done; x0 equal to x1 is still one column.
  const int answer =
      r.renderWindow.x0 <= r.renderWindow.x1 && r.renderWindow.y0 <= r.renderWindow.y1
          ? r.threadedPass()
          : 1;
  inst_->active = 1;
  r.popTitle();
  return answer;
}

int MapRenderContext::renderReflect(Bitmap* bm, ViewParams& vp, SubRendParams& srp) {
  RaytraceRenderer& r = *r_;
  RenderContext& rc = r.rc;
  const SavedProjection projection(rc);
  const int w = std::min(rc.width, bm->Width()), h = std::min(rc.height, bm->Height());
  // Here the context itself shrinks, not just the window: a 640 x 480 frame with a 256 x 256
  // bitmap renders as 256 x 256, and the limits in srp are not used.
  rc.width = w;
  rc.height = h;
  r.renderWindow = RasterWindow{0, w - 1, 0, h - 1};
  rc.renderOverImage = 0;
  rc.devAspect = srp.devAspect;
  rc.devWidth = w;
  rc.devHeight = h;
  // Works on a copy, so the caller's vp keeps its unnormalised transform.
  ViewParams view = vp;
  view.affineTM = normalisedView(vp.affineTM);
  rc.setupProjection(view);
  // Reads the matrix after setupProjection, so it must not move above that call.
  r.mirroredView = rc.worldToCam.Determinant() < 0.0f ? 1 : 0;
  r.pushTitle("Rendering Auto Reflect/Refract Maps");
  inst_->active = 0;
  r.mappedInstance = inst_;
  LineRenderer* fh = rc.firstHitObject;
  if (fh) fh->resize(w, h);
  CameraProjection* camera = rc.cameraProjection;
  if (camera && camera->clipper)
    camera->clipper->setRange(vp.fov, projection.devAspect, vp.hither, vp.yon);
  const int answer = r.threadedPass();
  inst_->active = 1;
  r.popTitle();
  projection.restore(rc);
  // Follows projection.restore because it reads rc.devAspect, which held the map's value until
  // then.
  if (camera && camera->clipper)
    camera->clipper->setRange(r.viewParams.fov, rc.devAspect, r.viewParams.hither,
                              r.viewParams.yon);
  return answer;
}

}  // namespace veltra
