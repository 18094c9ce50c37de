// The z-buffer: one rasterised sample per pixel. Each band line holds, per pixel, the nearest
// instance, face and depth (camera-space z of the hit) that the band's triangles put there;
// rendering a line shades every pixel's hit from the camera ray through its centre (with the
// transparency continuation) and fills empty pixels with the background when one is needed.
// In shadow mode (shadow cameras) only the depths are kept.
//
// Made by the frame driver at the first frame of a job when anti-aliasing is off (or by a
// shadow camera), initialised once, released at Close. Rasterising runs between bands, on the
// main thread or (addTriangleRows) on the job's workers, each writing only its own lines of the
// band (a shadow camera's map as well); renderLine runs on several workers at once, each on its own
// line, and only reads the band.
#pragma once

#include <vector>

#include "octree/ray.h"
#include "sampling/first_hit_pass.h"

namespace veltra {

// The depth of an empty pixel: no hit in front of the eye has it.
constexpr float ZBUF_EMPTY = 1.0f;
// Hits nearer the eye than this along a perspective ray are not taken.
constexpr float ZBUF_MIN_T = 0.00001f;

class ZBufferRenderer : public RasterLineRenderer {
 public:
  explicit ZBufferRenderer(const RenderState& rs) : RasterLineRenderer(rs) {}
  ~ZBufferRenderer() override;

  // Stores the sizes (K is ignored: one sample per pixel) and allocates a band of zbufLines
  // lines (height + 1 with wholeFrame or when zbufLines exceeds the height), counted into
  // usedZbufMemory; the band is cleared. 0 when zbufLines is 0.
  int init(int shadowMode, int width, int height, int K, int wholeFrame,
           CameraProjection* camera) override;
  void release() override;
  // Depth-tests the triangle's pixels in the band: the pinhole ray through each pixel centre
  // meets the face's plane; a nearer (greater z) hit replaces the pixel's, an equal one does not.
  void addTriangle(Instance* inst, int face, const Point3 raster[3], const Point3 cam[3]) override;
  // The same on the band lines rowFirst..rowLast only: it writes no pixel of another line, so
  // runs of lines can be drawn at once on several threads.
  void addTriangleRows(Instance* inst, int face, const Point3 raster[3], const Point3 cam[3],
                       int rowFirst, int rowLast) override;
  bool drawsRowsApart() const override { return pixelDepth && (shadowMode || pixelInstance); }
  // Start flag: takes the frame's column range. Otherwise shades the line's pixels into the
  // thread's line buffers. Returns 1.
  int renderLine(int thread, int line, int start, int end) override;
  // Every pixel of the band: no instance, face 0, depth 1.0.
  void clearBand() override;
  // Every empty depth of the band becomes -1e30 (the depth maps of shadow cameras).
  void finishBand() override;

  // The depth stored at (column, line) of the current band: -1e30 outside the raster or the
  // band (shadow cameras read their maps with it).
  float zbufDepthAt(int column, int line) const;
  // The stored hit of (column, line) of the current band (null: empty or outside).
  Instance* instanceAt(int column, int line) const;
  int faceAt(int column, int line) const;

  // The band: bandLines x width entries each (instances and faces not in shadow mode).
  Instance** pixelInstance = nullptr;
  int* pixelFace = nullptr;
  float* pixelDepth = nullptr;
  // The frame's column range (set by the start call of renderLine).
  int columnFirst = 0, columnLast = -1;

 private:
  long index(int column, int line) const;
  // The camera ray of a pixel centre and the depth along it to a stored hit.
  void pixelHit(int thread, int column, int line, RayHit& hit) const;
};

}  // namespace veltra
