// The coverage buffer: K x K samples per pixel (K = samplesPerPixel). The band's triangles are
// scan-converted on the supersampled raster into per-pixel-line lists of triangle-line records,
// each holding the covered span of every supersampled line of the pixel line; the anti-aliasing
// resolve turns a line's records into coverage-mask fragments per pixel and composites them.
//
// Made by the frame driver at the first frame of a job when anti-aliasing is on (Standard
// camera, a render method other than None), initialised once, released at Close. Rasterising
// runs between bands, on the main thread or (addTriangleRows) on the job's workers, each on its
// own runs of pixel lines: a worker keeps its lines' records apart (staged), and endRasterize
// appends them to the pool and the lists line by line, each line's records in the order they
// were drawn, so the lists are those of one thread. The lists are read-only while the workers
// render.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sampling/coverage_fragment.h"
#include "sampling/first_hit_pass.h"
#include "sampling/sample_counts.h"

namespace veltra {

// No triangle-line record.
constexpr uint32_t TRI_LINE_NONE = 0xFFFFFFFFu;
// The pool's block size.
constexpr size_t COVERAGE_POOL_BLOCK = 16384;

// One covered span of a supersampled line: first and last supersampled column.
struct CoverageSpan {
  int32_t first = 2147483647;  // empty: first 2147483647, last -1
  int32_t last = -1;
  bool empty() const { return first > last; }
};

// One triangle's coverage of one pixel line: the spans of its K supersampled lines (lines the
// triangle does not cover hold empty spans), the instance (its index in the instance table) and
// the face, and the next record of the line's list.
struct TriangleLineRecord {
  CoverageSpan spans[8];
  int32_t instanceIndex = -1;
  int32_t face = 0;
  uint32_t next = TRI_LINE_NONE;
};
static_assert(sizeof(TriangleLineRecord) == 76, "a triangle-line record is 76 bytes");

// The records of one pixel line of the band: a counter and a singly linked list.
struct TriangleLineList {
  uint32_t head = TRI_LINE_NONE;
  uint32_t tail = TRI_LINE_NONE;
  uint32_t count = 0;
};
static_assert(sizeof(TriangleLineList) == 12);

// The bits of the columns first..last (0..7) within one row byte of a coverage mask (column c
// is bit 7 - c).
constexpr uint8_t spanRowBits(int first, int last) {
  return first > last ? 0 : uint8_t((0xFFu >> first) & (0xFFu << (7 - last)) & 0xFFu);
}

class ThreadRecord;

class CoverageBufferRenderer : public RasterLineRenderer {
 public:
  explicit CoverageBufferRenderer(const RenderState& rs) : RasterLineRenderer(rs) {}
  ~CoverageBufferRenderer() override;

  // Stores the sizes, K and their multiples, the grid mask; a band of zbufLines pixel lines
  // (the whole raster with wholeFrame); allocates the span records (one per supersampled line
  // of a band) and the line lists, then clears them. 0 for K outside 1..8 or zbufLines 0.
  int init(int shadowMode, int width, int height, int K, int wholeFrame,
           CameraProjection* camera) override;
  // Frees everything; every pool block freed counts into usedZbufMemory.
  void release() override;
  int isCoverage() override { return 1; }
  // Records the triangle's spans on the supersampled lines of the band and appends one
  // triangle-line record per pixel line it touches.
  void addTriangle(Instance* inst, int face, const Point3 raster[3], const Point3 cam[3]) override;
  // The same on the supersampled lines rowFirst..rowLast of the band (whole pixel lines): the
  // records are staged for their pixel lines, and no other line is written.
  void addTriangleRows(Instance* inst, int face, const Point3 raster[3], const Point3 cam[3],
                       int rowFirst, int rowLast) override;
  bool drawsRowsApart() const override { return !shadowMode && !spans.empty(); }
  int rowRunMultiple() const override { return std::max(gridSize, 1); }
  // Appends the staged records of the band's lines to the pool and the lists.
  void endRasterize(int first, int last) override;
  // Start flag (main thread): the frame's column range, threshold, 1/K^2, G-buffer request and
  // forceSubdivide, and one fragment pool per thread record. Lines (workers): the line's
  // records become fragments in the thread's pool, every pixel with fragments is resolved
  // (composited, or supersampled by tracing where its materials ask for it) and pixels without
  // any get the background when one is needed.
  int renderLine(int thread, int line, int start, int end) override;
  // Every span record, list and staged record empty, the pool reset (its blocks are kept for
  // reuse).
  void clearBand() override;
  // New sizes and their K multiples.
  void resize(int width, int height) override;

  // The records of a line of the current band (pixel line), and a record by its handle.
  const TriangleLineList* lineList(int line) const;
  const TriangleLineRecord* record(uint32_t handle) const;
  // The instance of a record.
  Instance* recordInstance(const TriangleLineRecord& rec) const;

  // The frame's column range and resolve settings (set by the start call of renderLine).
  int columnFirst = 0, columnLast = -1;
  float threshold = 0.0f;       // antiAliasingThreshold / 255
  float invSampleCount = 1.0f;  // 1 / K^2
  int gbufferRequested = 0;
  int forceSubdivide = 0;  // softShadows or objectMotionBlur
  // The samples each worker shaded in the frame (fragments and supersampled cells).
  ThreadCounters shadedSamples;
  // Records per pool block.
  static constexpr uint32_t RECORDS_PER_BLOCK =
      uint32_t(COVERAGE_POOL_BLOCK / sizeof(TriangleLineRecord));

 private:
  TriangleLineRecord* allocRecord(uint32_t& handle);
  // Scan-converts the triangle's clipped pieces on the supersampled lines lineLo..lineHi into
  // spans; touchedLo..touchedHi: the lines with a span (empty when none).
  void scanSpans(const Point3 raster[3], int lineLo, int lineHi, int& touchedLo, int& touchedHi);
  // The record of a pixel line from its lines' spans (emptied for the next triangle); false
  // when none of them was covered.
  bool takeSpans(int pixelLine, int lineLo, int lineHi, Instance* inst, int face,
                 TriangleLineRecord& rec);
  // Appends a record to the end of its pixel line's list.
  void appendToLine(int pixelLine, uint32_t handle);

  // --- The resolve (coverage_resolve.cpp).
  // The start call's settings and pools.
  void startResolve();
  // Renders one band line on the worker's record.
  void resolveLine(ThreadRecord& tr, int line);
  // The fragments of one triangle-line record inserted into the line's pixel lists.
  void addFragments(FragmentPool& pool, const TriangleLineRecord& rec, int line);
  // Inserts F into the pixel list at head (front to back); F is taken or released. rng: the
  // draws of the object-motion-blur thinning.
  void insertFragment(FragmentPool& pool, Fragment*& head, Fragment* f, uint32_t& rng);
  // Object motion blur: thins the samples of blur copy f (in the list at head or about to enter
  // it) to its copy's share of the pixel.
  void thinBlurCopy(Fragment* head, Fragment& f, uint32_t& rng) const;
  void resolvePixel(ThreadRecord& tr, Fragment* head, int column, int line);
  void compositePixel(ThreadRecord& tr, Fragment* head, int column, int line);
  void supersamplePixel(ThreadRecord& tr, Fragment* head, int column, int line);
  friend class CoverageComposite;

  std::vector<FragmentPool> pools;  // one per thread record (resolve)

  std::vector<CoverageSpan> spans;      // per supersampled line of a band
  std::vector<TriangleLineList> lists;  // per pixel line of a band
  // Per pixel line of a band: the records drawn apart, not yet in the pool (each line's vector
  // written by the one worker drawing the line).
  std::vector<std::vector<TriangleLineRecord>> staged;
  std::vector<void*> blocks;                 // the pool's 16 KB blocks (kept across bands)
  uint32_t usedBlocks = 0;                   // blocks in use in the current band
  uint32_t usedInBlock = RECORDS_PER_BLOCK;  // records taken from the last block in use
};

}  // namespace veltra
