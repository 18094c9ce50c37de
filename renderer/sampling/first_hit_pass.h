// The first-hit pass: the per-pass preparation of the rasterising first-hit buffers (face
// planes, instance boxes, screen rectangles, draw order, sceneBox, objectBounds), the line and
// column limits of a pass, the band bookkeeping and the rasterisation of a band (instances in
// draw order, faces in face order, eye-plane clipping, culling, screen clipping) into a line
// renderer's addTriangle.
//
// The main thread drives all of it while no worker renders lines: the frame driver calls the
// preparation before the bands of a pass, the line renderers rasterise each band from
// firstBand/nextBand, and shadow cameras use the same steps with their own camera. A band with
// many faces is planned on the main thread (the kept rasters, the abort polls of its walk) and
// then walked and drawn by the job's workers, each on its own runs of lines; a face's
// back-facing bit is found by the one run that owns the face and taken into the instance's bits
// after the band. So are the bands of the coverage buffer, of shadow cameras and of mirror
// passes. The clip
// rectangle and the scratch arrays are one shared setting per renderer.
#pragma once

#include <unordered_map>
#include <vector>

#include "sampling/line_renderer.h"
#include "sampling/triangle_raster.h"
#include "scene/camera_projection.h"

namespace veltra {

struct RenderState;
class CameraProjection;
class LineRenderer;
class Instance;
class RenderLight;
struct RayHit;

// One draw-order entry: an instance and its sort key (nearest first).
struct DrawEntry {
  Instance* instance = nullptr;
  float key = 0.0f;
};
// One face-order entry: a face and the largest z of its vertices (nearest first).
struct FaceEntry {
  int face = 0;
  float key = 0.0f;
};

// The renderer's first-hit scratch (FrameSetup::firstHitScratch): the draw order and the clip
// rectangle, made per frame, freed at the frame's teardown and at Close. The per-vertex and
// per-face arrays of a pass (projected vertices, face order, clipper outcodes) are not kept here:
// each step makes what it needs and lets it go, and what the bands share lives in the line
// renderer's kept rasters (RasterLineRenderer::passRaster).
struct FirstHitScratch {
  std::vector<DrawEntry> drawOrder;  // active instances + 2 entries; drawCount in use
  int drawCount = 0;
  ClipRect clip;  // the current clip rectangle (pass, then band)
};

// Once per job at Open: the coverage-mask tables of the first-hit buffers.
void initCoverageMaskTables();
// Every frame after the first-hit object is made or cleared: its sample bit-mask tables (the
// K x K grid mask of the coverage layout).
void setupSampleMaskTables(const RenderState& rs);
// The grid mask of K: the upper-left K x K block of the 8 x 8 matrix (row r in byte 3 - r % 4
// of word r / 4, column c as bit 7 - c of its byte). K outside 1..8 gives an empty mask.
void gridMaskFor(int K, uint32_t mask[2]);
// Every frame (pass preparation): the scratch's draw order sized for the active instances;
// released by freeFirstHitScratch at the frame's teardown and at Close (safe to call when
// nothing is allocated).
void allocFirstHitScratch(const RenderState& rs);
void freeFirstHitScratch(const RenderState& rs);
// Before the bands of a pass, with the pass's camera (the render camera or a shadow camera):
// face planes, instance boxes, screen rectangles, draw order, sceneBox and objectBounds. The
// instances are in the camera's space; firstHitWindow holds the render window of the pass.
void prepareFirstHitPass(const RenderState& rs, CameraProjection* camera);
// The lines and columns of the pass: the whole of firstHitWindow when needsBackground holds
// and selectedOnly does not, otherwise narrowed to objectBounds.
int firstLine(const RenderState& rs);
int lastLine(const RenderState& rs);
int firstColumn(const RenderState& rs);
int lastColumn(const RenderState& rs);

// The first line of the first band of a line renderer: 0 with wholeFrame; otherwise 0 when a
// background is needed, else objectBounds' first line (on the buffer raster, so divided by K
// for a supersampled buffer), never before firstLine.
int firstBandStart(LineRenderer* lr);
// Rasterises the band of pixel lines [start, end) of lr: sets the clip rectangle (columns 0..W,
// lines start..end, both times K for a supersampled buffer), then draws every instance of the
// draw order whose screen rectangle overlaps the band into lr->addTriangle, under the progress
// title "Transforming vertices ...". Returns 0 when the render was stopped during it.
int rasterizeBand(LineRenderer* lr, int start, int end);
// The banded line renderers (z-buffer and coverage buffer): bands of bandLines pixel lines,
// each rasterised from firstBand or nextBand before its lines are rendered.
class RasterLineRenderer : public LineRenderer {
 public:
  using LineRenderer::LineRenderer;
  // The first band (from firstBandStart), rasterised. 1, or 0 when the render was stopped.
  int firstBand() override;
  // The band after the current one, rasterised; with wholeFrame there is nothing more (1).
  int nextBand() override;
  int bandLineCount() override { return bandLines; }
  // bandFirst and the band's last line (height - 1 when the band reaches the raster's end);
  // 0 and -1 before the first band.
  void bandRange(int& first, int& last) override;
  // The culling of a projected face while a band is rasterised (the camera's screen-space test;
  // shadow cameras answer with the light's own test).
  virtual bool cullTriangle(Instance* inst, int face, const RasterPoint p[3]);
  // Whether addTriangleRows can draw a band's lines apart, several runs of lines at once on
  // different threads (each run written only by its own thread).
  virtual bool drawsRowsApart() const { return false; }
  // The runs of lines drawn apart start at multiples of this many buffer lines from the band's
  // first (a supersampled buffer keeps each pixel line's sample lines in one run).
  virtual int rowRunMultiple() const { return 1; }
  // addTriangle restricted to the buffer lines rowFirst..rowLast of the band.
  virtual void addTriangleRows(Instance* inst, int face, const Point3 raster[3],
                               const Point3 cam[3], int rowFirst, int rowLast) {}
  // cullTriangle's decision without recording anything (the workers drawing runs of lines);
  // back, when given, receives the backFacing bit cullTriangle would record (left alone when it
  // records none).
  virtual bool cullTriangleQuiet(Instance* inst, int face, const RasterPoint p[3],
                                 int* back = nullptr) const;

  int bandEnd = 0;  // the current band's exclusive end line
  // Shadow mode: the light of the pass (its include/exclude list decides which instances cast
  // into the map); null draws every instance that casts shadows.
  const RenderLight* shadowLight = nullptr;

  // What every band of a pass draws alike for one instance: its faces in face order with their
  // raster lines, and its projected vertices. Made by the first band that draws the instance
  // and let go after the pass's last band, so the bands after the first only pick their faces.
  // Faces wholly outside one of the clipper's planes are left out (they are never drawn).
  struct FaceLines {
    int code;        // the face index, or -1 - index when the face is clipped and projected
                     // again by every band (see makeInstanceRaster)
    float ylo, yhi;  // the raster lines the projected face spans
    int face() const { return code < 0 ? -1 - code : code; }
    bool atEye() const { return code < 0; }
  };
  struct InstanceRaster {
    std::vector<FaceLines> faces;
    std::vector<RasterPoint> raster;
    // Per face (by index), for a band drawn apart: the backFacing bit the band's walk gives it,
    // written by the one worker whose run owns the face, or BACK_UNSET; taken into the
    // instance's bits after the band.
    std::vector<uint8_t> backFacing;
  };
  static constexpr uint8_t BACK_UNSET = 2;
  std::unordered_map<const Instance*, InstanceRaster> passRaster;

 protected:
  // Rasterises the band starting at pixel line start: its end (start + bandLines, lowered to
  // lastLine + 1 unless wholeFrame, and to height), clearBand, rasterizeBand, bandState.
  int rasterizeFrom(int start);
};

// The culling decision of one projected face: stores the face's backFacing bit (unless record
// is false; back, when given, receives it either way) and answers whether the face is dropped
// (back-face culling on, the node culls, the face's material is not two-sided and the face is
// back-facing).
bool cullFace(const RenderState& rs, Instance* inst, int face, const RasterPoint p[3],
              bool record = true, int* back = nullptr);

// The hit record of a first hit the buffers found at distance t along a camera ray: point,
// instance and face, the ray with an empty index stack, trace depth 0, the thread, the raster
// position and the face's backFacing bit from the rasterisation.
void firstHitRecord(RayHit& hit, const PrimaryRay& ray, float t, Instance* inst, int face,
                    int thread, float rasterX, float rasterY);

}  // namespace veltra
