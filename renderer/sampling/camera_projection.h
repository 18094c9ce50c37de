// The camera: raster position to primary ray for each CameraType, camera-space point to raster
// for the rasterising first-hit buffers, the triangle clipper and the depth-of-field lens.
//
// Per-frame state: the driver calls setupFrame before a frame's lines; the samplers then call
// generateRay from several worker threads at once (it only reads the record).
#pragma once

#include <string>

#include "host/geom.h"
#include "params/renderer_parameters.h"

namespace veltra {

class RaytraceRenderer;

struct PrimaryRay {
  Point3 origin;
  Point3 dir;  // unit length after generateRay
};

// Projected point records: x, y and the unchanged z.
struct RasterPoint {
  float x, y, z;
};
struct RasterPointInt {
  int x, y;
  float z;
};

// Clips camera-space polygons against the view (used when triangles are rasterised).
class TriangleClipper {
 public:
  virtual ~TriangleClipper() = default;
  // Sets up the clip range from the view: field of view (radians), aspect, hither and yon.
  virtual void setRange(float fov, float aspect, float hither, float yon) = 0;
  // Clips polygon in (n vertices) into out (at most 16 vertices); returns the count (0: gone).
  virtual int clip(const Point3* in, int n, Point3* out) = 0;
  float nearValue = 0.1f, farValue = 1e30f;
};

class CameraProjection {
 public:
  CameraProjection(RaytraceRenderer* renderer, float viewFov, const char* name, int explicitScales);
  ~CameraProjection();

  void setParallel() { type = Parallel; }
  void setStandard() { type = Standard; }
  void applyCameraType();
  void setupFrame(int W, int H, float F, float aspect, float parallelScaleX, float parallelScaleY,
                  int K, int supersampling);
  int generateRay(int useSupersampled, float x, float y, PrimaryRay& ray) const;
  int generatePinholeRay(int useSupersampled, float x, float y, PrimaryRay& ray) const;
  void projectToCamera(const Point3* points, Point3* out, int last) const;
  void projectToRaster(const Point3* points, RasterPoint* out, int last) const;
  void projectToRasterInt(const Point3* points, RasterPointInt* out, int last) const;
  int bufferResolution(int& outWidth, int& outHeight) const;
  // Depth of field.
  void setupLens();
  void sampleLens(PrimaryRay& ray, int i, int j, uint32_t& randomState) const;

  RaytraceRenderer* renderer;
  std::string name;
  TriangleClipper* clipper = nullptr;
  int supersampling = 0;
  int gridSize = 1;
  int lensReady = 0;
  int explicitScales = 0;
  float pixelAspect = 1.0f;
  float parallelScaleX = 1, parallelScaleY = 1, invParallelScaleX = 1, invParallelScaleY = 1;
  float focalFactor = 1.0f;
  float verticalFov = 0.0f;
  int type = Standard;
  float viewFov = 0.0f;
  int width = 0, height = 0;
  float zoom = 1.0f;
  // Derived per frame.
  float cx = 0, cy = 0, invW = 0, invH = 0, Px = 0, Py = 0, sx = 0, sy = 0;
  float sscx = 0, sscy = 0, ssPx = 0, ssPy = 0, sssx = 0, sssy = 0;
  float ssParallelScaleX = 1, ssParallelScaleY = 1, ssInvParallelScaleX = 1, ssInvParallelScaleY = 1;
  struct {
    int on = 0;
    float x0 = 0, y0 = 0, bx = 1, by = 1, ssx0 = 0, ssy0 = 0;
  } blowup;
  Point3 lensU, lensV;
};

}  // namespace veltra
