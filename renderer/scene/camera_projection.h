// The camera: raster position to primary ray for each CameraType, camera-space point to raster
// for the rasterising first-hit buffers, the triangle clipper and the depth-of-field lens.
//
// The renderer owns one CameraProjection for the render camera (made on the first frame of a
// job, named after the camera node, "StandardCam" without one); every shadow camera owns one
// with explicit scales. Per-frame state: the frame driver calls setupFrame on the main thread
// before a frame's lines; the samplers and line renderers then call generateRay,
// generatePinholeRay and the projections from several worker threads at once. Those only read
// the record, so no lock is needed.
//
// Everything is in the camera space of the pass: eye at the origin looking down -z, +x right,
// +y up. Raster lines grow downward; a pixel (column k, line j) is sampled at (k + 0.5, j + 0.5).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/geom.h"
#include "params/renderer_parameters.h"
#include "scene/clippers.h"
#include "state/random15.h"

namespace veltra {

struct FrameView;

// A primary ray: origin, then a unit direction (unit length after generateRay).
struct PrimaryRay {
  Point3 origin;
  Point3 dir;
};

// Projected point records: x, y on the raster and the point's unchanged camera-space z.
struct RasterPoint {
  float x, y, z;
};
struct RasterPointInt {
  int x, y;
  float z;
};

class CameraProjection {
 public:
  // renderer: the owner (not owned; may be null only in isolated tests). viewFov: the host
  // view's horizontal field of view in radians (Fisheye, UltraWide). name: copied. explicitScales:
  // 1 for shadow cameras (their parallel scales are used as given). Creates the clipper: a
  // NearPlaneClipper when the renderer's oldClip is on, else a FrustumClipper.
  CameraProjection(const FrameView* frame, float viewFov, const char* name, int explicitScales);
  ~CameraProjection();
  CameraProjection(const CameraProjection&) = delete;
  CameraProjection& operator=(const CameraProjection&) = delete;

  void setParallel() { type = Parallel; }
  void setStandard() { type = Standard; }
  // Unless the record is Parallel, takes the renderer's cameraType.
  void applyCameraType();

  // Per-frame set-up (main thread). W, H: raster size; F: 1 / tan(fov / 2) of a perspective
  // view; aspect: pixel aspect (below 0.01 means 1.0); parallelScaleX/Y: raster units per camera
  // unit of a parallel view (Parallel replaces them, see the source); K: samples per pixel
  // along each axis; supersampling: 1 lets callers ask for the K·W x K·H raster. Also copies
  // the blow-up offsets and scales from the render context (the frame driver sets blowup.on).
  void setupFrame(int W, int H, float F, float aspect, float parallelScaleX, float parallelScaleY,
                  int K, int supersampling);

  // Fills ray for raster position (x, y) (floats; pixel centres are column + 0.5, line + 0.5) on
  // the supersampled raster when useSupersampled and `supersampling` are both set, else on the
  // output raster. The origin is cleared unless depthOfField or lensReady is set, in which case
  // the caller's origin is used. Returns 1 when a ray was produced, 0 when (x, y) lies outside
  // the image of a Fisheye or Spherical camera (the caller traces nothing).
  int generateRay(int useSupersampled, float x, float y, PrimaryRay& ray) const;
  // The pinhole ray of a Standard (origin at the eye) or Parallel record, with blow-up; any other
  // type clears the origin and leaves the direction unchanged. Returns 1.
  int generatePinholeRay(int useSupersampled, float x, float y, PrimaryRay& ray) const;

  // Convert points 0..last (inclusive). projectToCamera: Standard (-x/z, -y/z, z), Degree360
  // the x and y of the normalised point, Parallel unchanged; other types write nothing.
  // projectToRaster(Int): raster positions (supersampled when `supersampling` and the
  // renderer's supersampledBuffers are set) of points from projectToCamera; the Int variant
  // truncates toward zero.
  void projectToCamera(const Point3* points, Point3* out, int last) const;
  void projectToRaster(const Point3* points, RasterPoint* out, int last) const;
  void projectToRasterInt(const Point3* points, RasterPointInt* out, int last) const;

  // The raster the first-hit buffers use: (K·W, K·H) for the renderer's render camera while
  // antiAliasing and supersampledBuffers are on, else (W, H). Returns explicitScales.
  int bufferResolution(int& outWidth, int& outHeight) const;

  // Depth of field. setupLens (main thread): lensReady and the lens axes from `aperture`.
  // sampleLens (workers): moves a pinhole ray onto a jittered point of grid cell (i, j) of the
  // lens, keeping it through the focal point at the near range along the pinhole ray;
  // randomState is the calling thread's generator.
  void setupLens();
  void sampleLens(PrimaryRay& ray, int i, int j, uint32_t& randomState) const;

  const FrameView* frame;  // the frame the camera renders (null: the camera alone)
  std::string name;
  std::unique_ptr<TriangleClipper> clipper;
  int supersampling = 0;                         // anti-aliasing state given to setupFrame
  int gridSize = 1;                              // K
  int lensReady = 0;                             // set by setupLens
  int explicitScales = 0;                        // 1: shadow camera
  float pixelAspect = 1.0f;                      // a
  float parallelScaleX = 1, parallelScaleY = 1;  // raster units per camera unit
  float invParallelScaleX = 1, invParallelScaleY = 1;
  float focalFactor = 1.0f;   // F = 1 / tan(fov / 2)
  float verticalFov = 0.0f;   // renderer fov in radians (Degree360, Panorama)
  int type = Standard;        // CameraType
  float viewFov = 0.0f;       // host view's field of view, radians (Fisheye, UltraWide)
  int width = 0, height = 0;  // output raster W, H
  float zoom = 1.0f;          // the host view's zoom (parallel views)

  // Derived per frame, output raster: centre, reciprocal sizes, perspective scales Px, Py and
  // their reciprocals sx, sy.
  float cx = 0, cy = 0, invW = 0, invH = 0, Px = 0, Py = 0, sx = 0, sy = 0;
  // Their supersampled twins (K·cx, K·cy, K·Px, K·Py, reciprocals).
  float sscx = 0, sscy = 0, ssPx = 0, ssPy = 0, sssx = 0, sssy = 0;
  float ssParallelScaleX = 1, ssParallelScaleY = 1, ssInvParallelScaleX = 1,
        ssInvParallelScaleY = 1;

  // Blow-up render: the output raster covers the region rectangle of the full image.
  struct {
    int on = 0;                // set by the frame driver
    float x0 = 0, y0 = 0;      // region's first column and line
    float bx = 1, by = 1;      // W / region width, H / region height
    float ssx0 = 0, ssy0 = 0;  // K·x0, K·y0
  } blowup;

  // Depth-of-field lens axes (camera space): (aperture, 0, 0) and (0, aperture, 0).
  Point3 lensU, lensV;

 private:
  // The raster quantities of one raster (output or supersampled).
  struct Raster {
    float W, H, cx, cy, sx, sy, Px, Py, psx, psy, invPsx, invPsy, x0, y0;
  };
  Raster raster(bool supersampled) const;
  bool projectsSupersampled() const;
  void pinhole(const Raster& R, float x, float y, PrimaryRay& ray, bool keepOrigin) const;
};

}  // namespace veltra
