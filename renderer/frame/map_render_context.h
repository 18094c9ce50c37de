// The renderer's map-rendering context: what a map that builds its own pictures (a flat mirror,
// an automatic reflect/refract map, a pre-processing map) learns of the instance it builds for,
// and the render of such a picture, which runs the threaded pass into the map's bitmap with the
// map's view, size and settings and puts everything back afterwards.
//
// One context is made on the stack per build request (main thread). While a mirror map renders,
// the renderer's mapPassState points at the mirror plane the first-hit pass clips against.
#pragma once

#include "host/render_maps.h"
#include "scene/mirror_clip.h"

namespace veltra {

class RaytraceRenderer;
class Instance;

class MapRenderContext : public RenderMapsContext {
 public:
  // For instance inst and sub-material index subMtl (-1: all); the mirror face is the first
  // face whose material ID is subMtl (any face for -1).
  MapRenderContext(RaytraceRenderer* r, Instance* inst, int subMtl);

  INode* GetNode() override;
  int NodeRenderID() override;
  void GetCurrentViewParams(ViewParams& vp) override;
  void GetSubRendParams(SubRendParams& srp) override;
  int SubMtlIndex() override { return subMtl_; }
  void SetSubMtlIndex(int mindex) override { subMtl_ = mindex; }
  void FindMtlPlane(Point4& plane) override;
  // The whole output with render method None; otherwise the projected bounds of the instance's
  // vertices (those of faces with material ID mtlIndex when it is not -1) under viewTM, held to
  // the output; the whole output when a vertex lies at or behind the eye.
  void FindMtlScreenBox(Rect& sbox, const Matrix3* viewTM = nullptr, int mtlIndex = -1) override;
  Box3 CameraSpaceBoundingBox() override;
  Box3 ObjectSpaceBoundingBox() override { return Box3(); }
  Matrix3 ObjectToWorldTM() override;
  RenderGlobalContext* GetGlobalContext() override;
  int Render(Bitmap* bm, ViewParams& vp, SubRendParams& srp, Point4* clipPlanes = nullptr,
             int nClipPlanes = 0) override;
  int Execute(int cmd) override { return 0; }

  // The mirror face (-1 when the instance has no face of the sub-material).
  int mirrorFace() const { return face_; }
  // The mirror frame (edge direction, second axis, normal; origin at the face's second vertex)
  // and its inverse, both world space.
  const Matrix3& mirrorFrame() const { return frame_; }

 private:
  // The face's three world-space vertices, in mirror order (first and last swapped when the
  // instance's transform mirrors), the plane, the edge matrix and the mirror frame.
  void computeMirror();
  Point3 worldVertex(int v) const;
  int renderMirror(Bitmap* bm, ViewParams& vp, SubRendParams& srp);
  int renderReflect(Bitmap* bm, ViewParams& vp, SubRendParams& srp);

  RaytraceRenderer* r_;
  Instance* inst_;
  int subMtl_;
  int face_ = -1;
  Point3 verts_[3];
  Point4 plane_;
  Matrix3 edges_, edgesInv_;
  Matrix3 frame_, frameInv_;
  Point3 normal_;
  float cameraAlongNormal_ = 0.0f;
};

}  // namespace veltra
