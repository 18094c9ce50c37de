// The camera's polygon clippers, used when triangles are rasterised into the first-hit buffers:
// a face that reaches behind the eye (or, with the frustum clipper, out of the view) is clipped
// in camera space before it is projected.
//
// The CameraProjection owns one clipper, chosen when it is built: NearPlaneClipper when the
// renderer's oldClip is on, FrustumClipper otherwise. The frame driver calls setRange each frame
// with the view; the first-hit preparation and rasterisation call clip and clipTriangle on the
// main thread. Both operations only read the clipper (no scratch), so they are safe anywhere.
#pragma once

#include "host/geom.h"

namespace veltra {

class TriangleClipper {
 public:
  // A triangle clipped by k planes has at most 3 + k vertices; both clippers stay well below.
  static constexpr int MAX_VERTICES = 16;

  virtual ~TriangleClipper() = default;

  // Sets up the clip range from the view: horizontal field of view (radians), pixel aspect,
  // hither and yon (the view's clipping distances; their signs are ignored by the frustum).
  virtual void setRange(float fov, float aspect, float hither, float yon) = 0;
  // Clips the convex polygon in (n vertices, camera space) into out (room for MAX_VERTICES).
  // Returns the vertex count of the kept part: 0 when nothing is left, else at least 3. A
  // polygon whose three or more vertices all have z > 0 is rejected outright. When whole is
  // given it receives 1 when nothing was cut (out then holds in unchanged, in the same order).
  virtual int clip(const Point3* in, int n, Point3* out, int* whole = nullptr) const = 0;
  // The planes p lies outside of, one bit per plane (0: inside every plane, where clip keeps it).
  // A polygon whose vertices share a bit is rejected by clip; one whose vertices all answer 0
  // comes through unchanged.
  virtual int outcode(const Point3& p) const = 0;
  // 1 for the NearPlaneClipper (only it takes part in the z-buffer's depth-range test).
  virtual int isNearPlane() const { return 0; }
  // The camera's raster size and pixel aspect (CameraProjection::setupFrame tells it).
  virtual void setRaster(int width, int height, float pixelAspect) {}

  // Clips a triangle and cuts the kept polygon into a fan around its first vertex: out receives
  // three vertices per triangle (room for 3 * (MAX_VERTICES - 2)). Returns the triangle count.
  int clipTriangle(const Point3 in[3], Point3* out) const;

  // Range values. NearPlaneClipper: distances 0.1 and 1e30 (the z-buffer's depth-range test with
  // manual clipping). FrustumClipper: the near and far planes as camera-space z (-|hither|,
  // -|yon|).
  float nearValue = 0.1f, farValue = 1e30f;
};

// Clips at the plane z = -0.1: a triangle comes out as one or two triangles in front of it.
class NearPlaneClipper : public TriangleClipper {
 public:
  static constexpr float CLIP_Z = -0.1f;
  // Always stores near 0.1 and far 1e30, whatever the view says.
  void setRange(float fov, float aspect, float hither, float yon) override;
  int clip(const Point3* in, int n, Point3* out, int* whole = nullptr) const override;
  int outcode(const Point3& p) const override;
  int isNearPlane() const override { return 1; }
};

// Clips against the view frustum: near and far planes and four side planes through the eye with
// half-angle tangents tanX = tan(fov / 2) horizontally and tanY vertically. The result is a
// convex polygon of up to nine vertices.
class FrustumClipper : public TriangleClipper {
 public:
  void setRange(float fov, float aspect, float hither, float yon) override;
  int clip(const Point3* in, int n, Point3* out, int* whole = nullptr) const override;
  int outcode(const Point3& p) const override;
  // The camera's raster (size and pixel aspect), told by CameraProjection::setupFrame. The
  // vertical side planes are opened as far as this raster needs when tan(fov / 2) * aspect is
  // too narrow for it (portrait rasters, pixel aspects below 1), so nothing inside the view is
  // ever cut; 0 sizes leave the planes as the range set them.
  void setRaster(int width, int height, float pixelAspect) override;

  float tanX = 0.0f, tanY = 0.0f;  // 0: no side planes (fields of view of 180 degrees or more)
  float nearPlane = -0.1f;         // z of the near plane actually used (never at the eye)

 private:
  void updateSides();
  float halfTan = 0.0f, rangeAspect = 1.0f;
  int rasterWidth = 0, rasterHeight = 0;
  float rasterAspect = 1.0f;
};

}  // namespace veltra
