/*
 * Draws triangles into a band of per-pixel depth, instance and face, then shades that band line by
 * line. Control runs from init, which allocates the band, through clearBand and the addTriangle
 * calls to renderLine, which rebuilds each pixel's hit from what was stored. Depths are
 * camera-space z, so of two hits the greater is nearer, and ZBUF_EMPTY marks a pixel that nothing
 * has reached. The drawing and reading methods test the band pointers first, so an object without
 * a band draws nothing and answers with its defaults.
 */
#include "sampling/zbuffer_renderer.h"

#include <algorithm>
#include <cmath>

#include "sampling/pixel_output.h"
#include "scene/image_blur_map.h"
#include "scene/instance.h"
#include "shading/shade_hit.h"
#include "state/frame_state.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

// Raster coordinates below this are taken as 0 (the band's left and top edges).
constexpr float RASTER_EDGE = 0.001f;
// An index into gbufferChannels, not a mask.
constexpr int BACKGROUND_CHANNEL_BIT = 8;

bool channelRequested(const RenderState& rs, int bit) {
  return bit < rs.frame.gbufferChannels.GetSize() && rs.frame.gbufferChannels[bit];
}

// Truncates rather than rounds: 0.5 gives 127, and only 1.0 or more gives 255.
UBYTE toByte(float v) { return UBYTE(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

}  // namespace

ZBufferRenderer::~ZBufferRenderer() { release(); }

// Returns 0 before any allocation when a size is not positive; release has by then nulled the old
// band, so later drawing calls return at once.
int ZBufferRenderer::init(int shadow, int w, int h, int K, int whole, CameraProjection* cam) {
  release();
  shadowMode = shadow;
  width = w;
  height = h;
  camera = cam;
  gridSize = 0;
  superWidth = w;
  superHeight = h;
  sampleCount = 1;
  centreSample = 0;
  supersampled = 0;
  gridMask[0] = gridMask[1] = 0;
  wholeFrame = whole;
  // With bandEnd at 0, addTriangle covers rows 0 to -1, that is none, until a band has been set.
  bandFirst = bandLast = bandEnd = 0;
  bandState = 0;
  const int lines = state.rc.zbufLines;
  if (lines <= 0 || w <= 0 || h <= 0) return 0;
  // For h = 480, a zbufLines of 64 gives 64 lines and one of 500 gives 481.
  bandLines = (wholeFrame || lines > h) ? h + 1 : lines;

  const size_t n = size_t(bandLines) * size_t(w);
  pixelDepth = rendererAllocArray<float>(this, n);
  if (!shadowMode) {
    pixelInstance = rendererAllocArray<Instance*>(this, n);
    pixelFace = rendererAllocArray<int>(this, n);
  }
  // Summed in 64 bits and capped at INT32_MAX, so a huge band cannot wrap the counter.
  const long long bytes = (long long)bandLines * (12LL * w + 12);
  state.rc.usedZbufMemory =
      int(std::min<long long>((long long)state.rc.usedZbufMemory + bytes, INT32_MAX));
  clearBand();
  return 1;
}

void ZBufferRenderer::release() {
  rendererFree(this, pixelDepth);
  rendererFree(this, pixelInstance);
  rendererFree(this, pixelFace);
  pixelDepth = nullptr;
  pixelInstance = nullptr;
  pixelFace = nullptr;
}

long ZBufferRenderer::index(int column, int line) const {
  const int row = line - bandFirst;
  if (column < 0 || column >= width || row < 0 || row >= bandLines || line >= height) return -1;
  return long(row) * width + column;
}

void ZBufferRenderer::clearBand() {
  if (!pixelDepth) return;
  const size_t n = size_t(bandLines) * size_t(width);
  std::fill(pixelDepth, pixelDepth + n, ZBUF_EMPTY);
  if (pixelInstance) std::fill(pixelInstance, pixelInstance + n, nullptr);
  if (pixelFace) std::fill(pixelFace, pixelFace + n, 0);
}

// As a depth, the empty marker 1.0 would count as nearer than the hits in front of the eye; after
// this step an empty pixel compares as farthest instead.
void ZBufferRenderer::finishBand() {
  if (!pixelDepth) return;
  const size_t n = size_t(bandLines) * size_t(width);
  for (size_t i = 0; i < n; ++i)
    if (pixelDepth[i] == ZBUF_EMPTY) pixelDepth[i] = FAR_DEPTH;
}

// Until finishBand has run, an empty pixel inside the band still reads as ZBUF_EMPTY, not
// FAR_DEPTH.
float ZBufferRenderer::zbufDepthAt(int column, int line) const {
  const long i = pixelDepth ? index(column, line) : -1;
  return i < 0 ? FAR_DEPTH : pixelDepth[i];
}

Instance* ZBufferRenderer::instanceAt(int column, int line) const {
  const long i = pixelInstance ? index(column, line) : -1;
  return i < 0 ? nullptr : pixelInstance[i];
}

// 0 is also a valid face index, so only instanceAt tells a stored face 0 from an empty pixel.
int ZBufferRenderer::faceAt(int column, int line) const {
  const long i = pixelFace ? index(column, line) : -1;
  return i < 0 ? 0 : pixelFace[i];
}

// ---------------------------------------------------------------------------------------------
// Rasterising

void ZBufferRenderer::addTriangle(Instance* inst, int face, const Point3 raster[3],
                                  const Point3 cam[3]) {
  // bandEnd is exclusive, the row range inclusive.
  addTriangleRows(inst, face, raster, cam, bandFirst, bandEnd - 1);
}

void ZBufferRenderer::addTriangleRows(Instance* inst, int face, const Point3 raster[3],
                                      const Point3 cam[3], int rowFirst, int rowLast) {
  const FirstHitScratch* s = state.frame.firstHitScratch.get();
  if (!pixelDepth || !s || !inst->mesh || size_t(face) >= inst->mesh->faceNormals.size() ||
      size_t(face) >= inst->faceRecords.size())
    return;
  // The face's plane and the triangle's nearest vertex.
  const Point3 N = inst->mesh->faceNormals[size_t(face)];
  const float d = inst->faceRecords[size_t(face)].d;
  const bool parallel = camera->type == Parallel;
  // Upper bound for the depth of any point of the triangle, used to reject pixels before a ray is
  // made.
  const float maxZ = std::max({-1e30f, cam[0].z, cam[1].z, cam[2].z});
  const bool clipRange = rangeClip && camera->clipper && camera->clipper->isNearPlane();
  const float nearDist = clipRange ? camera->clipper->nearValue : 0.0f;
  const float farDist = clipRange ? camera->clipper->farValue : 0.0f;

  // The triangle cut to the band, each piece scan-converted.
  const RasterPoint tri[3] = {{raster[0].x, raster[0].y, raster[0].z},
                              {raster[1].x, raster[1].y, raster[1].z},
                              {raster[2].x, raster[2].y, raster[2].z}};
  RasterPoint fan[3 * CLIP_MAX_TRIANGLES];
  const int pieces = ClipTriangle(s->clip, tri, fan);
  for (int p = 0; p < pieces; ++p) {
    RasterPoint* t = fan + 3 * p;
    for (int k = 0; k < 3; ++k) {
      if (t[k].x < RASTER_EDGE) t[k].x = 0.0f;
      if (t[k].y < RASTER_EDGE) t[k].y = 0.0f;
    }
    // Cutting the rows to the band matters: the callback computes its entry without the checks of
    // index().
    ScanTriangle(t, std::max(rowFirst, bandFirst), std::min(rowLast, bandEnd - 1),
                 [&](int line, int k0, int k1) {
                   if (!shadowMode && !state.frame.lineInField(line)) return;
                   k0 = std::max(k0, 0);
                   // The columns are clamped for the same reason: one past the width would land in
                   // the next line's entries.
                   k1 = std::min(k1, width - 1);
                   const long row = long(line - bandFirst) * width;
                   for (int k = k0; k <= k1; ++k) {
                     const long i = row + k;
                     const float stored = pixelDepth[i];
                     const bool empty = stored == ZBUF_EMPTY;
                     // A stored -5 rejects a triangle whose nearest vertex is at -7. Empty pixels
                     // are tested apart, since their 1.0 would reject it too.
                     if (!empty && !(stored < maxZ)) continue;
                     // The pinhole ray through the pixel centre against the face's plane.
                     PrimaryRay ray;
                     camera->generatePinholeRay(0, float(k) + 0.5f, float(line) + 0.5f, ray);
                     const float nd = N % ray.dir;
                     if (nd == 0.0f) continue;
                     // Solves N·p + d = 0 along the ray. With N = (0, 0, 1), d = 5 and direction
                     // (0, 0, -1), nd is -1 and th is 5, so depth is -5. A perspective pinhole ray
                     // starts at the eye, where the origin term is zero.
                     const float th = parallel ? -((N % ray.origin) + d) / nd : -d / nd;
                     if (!std::isfinite(th)) continue;
                     if (!parallel && th < ZBUF_MIN_T) continue;
                     const float depth = ray.dir.z * th;
                     // Near and far are measured along the view axis, not along the ray.
                     if (clipRange && (-depth < nearDist || -depth > farDist)) continue;
                     if (empty || depth > stored) {
                       pixelDepth[i] = depth;
                       if (pixelInstance) {
                         pixelInstance[i] = inst;
                         pixelFace[i] = face;
                       }
                     }
                   }
                 });
  }
}

// ---------------------------------------------------------------------------------------------
// Rendering a line

void ZBufferRenderer::pixelHit(int thread, int column, int line, RayHit& hit) const {
  // The index is used unchecked: the caller must pass a position inside the band that holds an
  // instance.
  const long i = index(column, line);
  PrimaryRay ray;
  camera->generatePinholeRay(0, float(column) + 0.5f, float(line) + 0.5f, ray);
  Instance* inst = pixelInstance[i];
  const int face = pixelFace[i];
  // Undoes the depth step of addTriangleRows: depth -5 with ray.dir.z -0.8 gives t = 6.25.
  const float depth = pixelDepth[i];
  // The stored depth is the hit's z: the distance follows from the ray's z step.
  const float t = ray.dir.z != 0.0f ? (depth - ray.origin.z) / ray.dir.z : 0.0f;
  firstHitRecord(hit, ray, t, inst, face, thread, float(column) + 0.5f, float(line) + 0.5f);
  // Puts back the exact stored depth, which origin plus t times direction may miss by rounding.
  hit.point.z = depth;
}

// The start call writes the column range that all line calls read, so it must finish before any
// line is shaded. Each path that has taken a thread record clears its busy flag before returning.
int ZBufferRenderer::renderLine(int thread, int line, int start, int end) {
  const RenderState& rs = state;
  if (start) {
    columnFirst = firstColumn(rs);
    columnLast = lastColumn(rs);
    return 1;
  }
  if (end) return 1;
  if (thread < 0 || size_t(thread) >= rs.job.threadRecords.size()) return 1;
  ThreadRecord& tr = *rs.job.threadRecords[size_t(thread)];
  const int W = std::min(width, tr.width);
  // Entry of the line's column 0; -1 also catches a line outside the current band.
  const long base = index(0, line);
  if (base < 0 || !pixelInstance) {
    tr.busy = 0;
    return 1;
  }
  const bool selectedOnly = rs.frame.selectedOnly != 0;
  const bool fillBackground = !selectedOnly && rs.frame.needsBackground;
  auto shown = [&](const Instance* inst) { return inst && (!selectedOnly || inst->selected); };

  // A line without any instance.
  bool any = false;
  // Looks at the whole width, not just the frame's column range.
  for (int k = 0; k < W && !any; ++k) any = shown(pixelInstance[base + k]);
  if (!any) {
    if (fillBackground) BackgroundLine(rs.view, tr, line);
    tr.busy = 0;
    return 1;
  }

  const bool backgroundChannel = channelRequested(rs, BACKGROUND_CHANNEL_BIT);
  const int from = std::max(columnFirst, 0), to = std::min(columnLast, W - 1);
  for (int k = from; k <= to; ++k) {
    Instance* inst = pixelInstance[base + k];
    const float x = float(k) + 0.5f, y = float(line) + 0.5f;
    if (shown(inst)) {
      // Set per pixel before shading, since neighbouring pixels can hold different instances.
      tr.traceDepthLimit = depthLimitFor(rs.view, inst);
      RayHit hit;
      pixelHit(thread, k, line, hit);
      AColor colour;
      hit.colour = &colour;
      ShadeFirstHit(rs.view, hit, colour, x, y);
      hit.colour = nullptr;
      tr.lineColor[k] = colour;
      if (inst->blurMap) recordImageBlurColour(inst, k, line, colour);
      // When shading leaves no instance in the hit, control drops to the empty-pixel case below,
      // where the background, if wanted, replaces the colour just stored.
      if (hit.instance) {
        storeSampleChannels(rs, tr, k, hit, 0.5f);
        tr.lineRealColor[k] = Color(colour.r, colour.g, colour.b);
        if (backgroundChannel) {
          const AColor bg = BackgroundAt(rs.view, x, y);
          tr.lineBackground[k] = Color24{toByte(bg.r), toByte(bg.g), toByte(bg.b)};
        }
        continue;
      }
    }
    // An empty pixel.
    if (fillBackground) {
      // Without fillBackground an empty pixel is not written, and the line buffers keep what they
      // held.
      const AColor bg = BackgroundAt(rs.view, x, y);
      tr.lineColor[k] = bg;
      tr.lineRealColor[k] = Color(bg.r, bg.g, bg.b);
    }
  }
  tr.busy = 0;
  return 1;
}

}  // namespace veltra
