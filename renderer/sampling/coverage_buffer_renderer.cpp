/*
 * Turns triangles into linked lists of coverage records, one list per pixel line of the current
 * band, and passes each line to the resolve. A triangle is first scanned into the band's span
 * array, then its spans are moved into records and reset, so the array is empty again before the
 * next triangle. addTriangle takes records straight from the pool and needs a single thread.
 * addTriangleRows writes only its own lines and leaves the pool to endRasterize. Drawing does
 * nothing until init has succeeded, and the start call of renderLine must come before its line
 * calls.
 */
#include "sampling/coverage_buffer_renderer.h"

#include <algorithm>
#include <new>

#include "scene/instance.h"
#include "state/frame_state.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr uint32_t SLOT_BITS = 8;  // a handle is block << 8 | slot
// 16384 / 76 gives 215 records per block, so slots run 0..214 and fit in 8 bits. Slot 255 is
// therefore never handed out, which keeps TRI_LINE_NONE distinct from every real handle. Block 2,
// slot 5 is handle 517.
static_assert(CoverageBufferRenderer::RECORDS_PER_BLOCK < (1u << SLOT_BITS));

}  // namespace

CoverageBufferRenderer::~CoverageBufferRenderer() { release(); }

int CoverageBufferRenderer::init(int shadow, int w, int h, int K, int whole,
                                 CameraProjection* cam) {
  // Drops the storage of an earlier init first, so a failed init leaves spans empty and the draw
  // calls return at once.
  release();
  shadowMode = shadow;
  camera = cam;
  wholeFrame = whole;
  bandFirst = bandLast = bandEnd = 0;
  bandState = 0;
  // A record has room for 8 spans, one per supersampled line, hence the upper limit on K.
  if (K < 1 || K > 8 || w <= 0 || h <= 0) return 0;
  gridSize = K;
  sampleCount = K * K;
  centreSample = (K - 1) / 2;
  supersampled = 1;
  gridMaskFor(K, gridMask);
  resize(w, h);
  const int lines = state.rc.zbufLines;
  if (lines <= 0) return 0;
  bandLines = wholeFrame ? h : std::min(lines, h + 1);
  spans.assign(size_t(bandLines) * size_t(K), CoverageSpan{});
  lists.assign(size_t(bandLines), TriangleLineList{});
  staged.assign(size_t(bandLines), {});
  clearBand();
  return 1;
}

void CoverageBufferRenderer::resize(int w, int h) {
  width = w;
  height = h;
  const int K = std::max(gridSize, 1);
  superWidth = K * w;
  superHeight = K * h;
}

void CoverageBufferRenderer::release() {
  long long freed = 0;
  for (void* b : blocks) {
    rendererFree(this, b);
    freed += (long long)COVERAGE_POOL_BLOCK;
  }
  blocks.clear();
  usedBlocks = 0;
  // A full count with no block in use makes the next allocRecord open a block, so the first record
  // needs no special case.
  usedInBlock = RECORDS_PER_BLOCK;
  for (FragmentPool& pool : pools) pool.freeBlocks();
  pools.clear();
  // The sum is made in 64 bits and capped, so the int counter cannot overflow.
  if (freed > 0)
    state.rc.usedZbufMemory =
        int(std::min<long long>((long long)state.rc.usedZbufMemory + freed, INT32_MAX));
  spans.clear();
  lists.clear();
  staged.clear();
}

// Handles from before this call must not be used afterwards: their slots are handed out again.
void CoverageBufferRenderer::clearBand() {
  std::fill(spans.begin(), spans.end(), CoverageSpan{});
  std::fill(lists.begin(), lists.end(), TriangleLineList{});
  for (std::vector<TriangleLineRecord>& recs : staged) recs.clear();
  usedBlocks = 0;
  usedInBlock = RECORDS_PER_BLOCK;
}

TriangleLineRecord* CoverageBufferRenderer::allocRecord(uint32_t& handle) {
  // A new block when the current one has no room for another record (blocks of earlier bands
  // are taken again before new ones are made).
  if (usedInBlock >= RECORDS_PER_BLOCK) {
    if (usedBlocks >= blocks.size()) {
      void* b = nullptr;
      rendererAlloc(this, &b, COVERAGE_POOL_BLOCK);
      blocks.push_back(b);
    }
    ++usedBlocks;
    usedInBlock = 0;
  }
  const uint32_t block = usedBlocks - 1, slot = usedInBlock++;
  handle = (block << SLOT_BITS) | slot;
  auto* base = static_cast<TriangleLineRecord*>(blocks[block]);
  // Constructing in place matters because reused blocks still hold old records; it empties the
  // spans and sets next to TRI_LINE_NONE.
  return new (base + slot) TriangleLineRecord();
}

const TriangleLineRecord* CoverageBufferRenderer::record(uint32_t handle) const {
  if (handle == TRI_LINE_NONE) return nullptr;
  const uint32_t block = handle >> SLOT_BITS, slot = handle & ((1u << SLOT_BITS) - 1);
  // Rejects blocks not in use in the current band, even though their memory is still held.
  if (block >= usedBlocks || slot >= RECORDS_PER_BLOCK) return nullptr;
  return static_cast<const TriangleLineRecord*>(blocks[block]) + slot;
}

const TriangleLineList* CoverageBufferRenderer::lineList(int line) const {
  const int row = line - bandFirst;
  if (row < 0 || row >= bandEnd - bandFirst || size_t(row) >= lists.size()) return nullptr;
  return &lists[size_t(row)];
}

Instance* CoverageBufferRenderer::recordInstance(const TriangleLineRecord& rec) const {
  const Tab<Instance*>& table = state.job.instanceTable;
  return rec.instanceIndex >= 0 && rec.instanceIndex < table.Count() ? table[rec.instanceIndex]
                                                                     : nullptr;
}

void CoverageBufferRenderer::scanSpans(const Point3 raster[3], int lineLo, int lineHi,
                                       int& touchedLo, int& touchedHi) {
  const FirstHitScratch* s = state.frame.firstHitScratch.get();
  // Starts as an empty range (low above high) that the scan only widens, so callers detect a
  // triangle without coverage by touchedLo > touchedHi.
  touchedLo = lineHi + 1;
  touchedHi = lineLo - 1;
  if (!s) return;
  const int K = gridSize;
  const int bandLo = K * bandFirst;
  // The spans of every supersampled line the triangle covers (its clipped pieces together).
  const RasterPoint tri[3] = {{raster[0].x, raster[0].y, raster[0].z},
                              {raster[1].x, raster[1].y, raster[1].z},
                              {raster[2].x, raster[2].y, raster[2].z}};
  RasterPoint fan[3 * CLIP_MAX_TRIANGLES];
  const int pieces = ClipTriangle(s->clip, tri, fan);
  for (int p = 0; p < pieces; ++p) {
    ScanTriangle(fan + 3 * p, lineLo, lineHi, [&](int line, int k0, int k1) {
      // The field is chosen by pixel line, so all K supersampled lines of a pixel line are kept or
      // skipped together.
      if (!state.frame.lineInField(line / K)) return;
      k0 = std::max(k0, 0);
      k1 = std::min(k1, superWidth - 1);
      if (k0 > k1) return;
      // Clipped pieces merge into one span from the smallest to the largest column: 3..6 and 7..12
      // become 3..12. This relies on the span being empty when the triangle starts.
      CoverageSpan& sp = spans[size_t(line - bandLo)];
      sp.first = std::min(sp.first, k0);
      sp.last = std::max(sp.last, k1);
      touchedLo = std::min(touchedLo, line);
      touchedHi = std::max(touchedHi, line);
    });
  }
}

bool CoverageBufferRenderer::takeSpans(int pixelLine, int lineLo, int lineHi, Instance* inst,
                                       int face, TriangleLineRecord& rec) {
  const int K = gridSize;
  const int bandLo = K * bandFirst;
  bool covered = false;
  for (int i = 0; i < K; ++i) {
    const int line = pixelLine * K + i;
    // Lines outside the scanned range keep the empty span the record was constructed with.
    if (line < lineLo || line > lineHi) continue;
    CoverageSpan& sp = spans[size_t(line - bandLo)];
    rec.spans[i] = sp;
    covered = covered || !sp.empty();
    // Without this reset the next triangle would widen this one's span, since scanSpans never
    // shrinks it.
    sp = CoverageSpan{};
  }
  // nodeID serves as the index into the job's instance table, which recordInstance looks up.
  rec.instanceIndex = inst->nodeID;
  rec.face = face;
  return covered;
}

void CoverageBufferRenderer::appendToLine(int pixelLine, uint32_t handle) {
  TriangleLineList& list = lists[size_t(pixelLine - bandFirst)];
  if (list.tail == TRI_LINE_NONE) {
    list.head = handle;
  } else {
    // The tail handle gives the last record directly, so appending keeps drawing order without
    // walking the list.
    const uint32_t block = list.tail >> SLOT_BITS, slot = list.tail & ((1u << SLOT_BITS) - 1);
    static_cast<TriangleLineRecord*>(blocks[block])[slot].next = handle;
  }
  list.tail = handle;
  ++list.count;
}

void CoverageBufferRenderer::addTriangle(Instance* inst, int face, const Point3 raster[3],
                                         const Point3 cam[3]) {
  if (!state.frame.firstHitScratch || spans.empty()) return;
  const int K = gridSize;
  const int lineLo = K * bandFirst, lineHi = std::min(K * bandEnd, superHeight) - 1;
  if (lineHi < lineLo) return;
  int touchedLo = 0, touchedHi = -1;
  scanSpans(raster, lineLo, lineHi, touchedLo, touchedHi);
  if (touchedLo > touchedHi) return;

  // One record per pixel line touched, appended to that line's list; the spans are emptied for
  // the next triangle.
  for (int pixelLine = touchedLo / K; pixelLine <= touchedHi / K; ++pixelLine) {
    uint32_t handle = TRI_LINE_NONE;
    TriangleLineRecord* rec = allocRecord(handle);
    // A line between the touched ones can be uncovered, for example one outside the current field.
    // Its record can be returned by stepping the counter back because it was the last one taken
    // and no list links to it yet.
    if (!takeSpans(pixelLine, lineLo, lineHi, inst, face, *rec)) {
      // Nothing of this pixel line was covered: the record goes back to the pool.
      --usedInBlock;
      continue;
    }
    appendToLine(pixelLine, handle);
  }
}

void CoverageBufferRenderer::addTriangleRows(Instance* inst, int face, const Point3 raster[3],
                                             const Point3 cam[3], int rowFirst, int rowLast) {
  if (!state.frame.firstHitScratch || spans.empty()) return;
  const int K = gridSize;
  // The rows must form whole pixel lines, as two workers sharing a pixel line would push into the
  // same staged vector.
  const int lineLo = std::max(rowFirst, K * bandFirst);
  const int lineHi = std::min({rowLast, K * bandEnd - 1, superHeight - 1});
  if (lineHi < lineLo) return;
  int touchedLo = 0, touchedHi = -1;
  scanSpans(raster, lineLo, lineHi, touchedLo, touchedHi);
  if (touchedLo > touchedHi) return;

  // The records wait in their lines' staging until endRasterize.
  for (int pixelLine = touchedLo / K; pixelLine <= touchedHi / K; ++pixelLine) {
    // Built on the stack because allocRecord changes pool counters that all workers would share.
    TriangleLineRecord rec;
    if (takeSpans(pixelLine, lineLo, lineHi, inst, face, rec))
      staged[size_t(pixelLine - bandFirst)].push_back(rec);
  }
}

void CoverageBufferRenderer::endRasterize(int, int) {
  // Line by line, so that every line's list holds its records in the order they were drawn.
  for (size_t row = 0; row < staged.size(); ++row) {
    std::vector<TriangleLineRecord>& recs = staged[row];
    for (const TriangleLineRecord& r : recs) {
      uint32_t handle = TRI_LINE_NONE;
      *allocRecord(handle) = r;
      // The staged copy was never linked, so its next is still TRI_LINE_NONE and the list stays
      // terminated.
      appendToLine(bandFirst + int(row), handle);
    }
    recs.clear();
  }
}

int CoverageBufferRenderer::renderLine(int thread, int line, int start, int end) {
  if (start) {
    columnFirst = firstColumn(state);
    columnLast = lastColumn(state);
    // Sizes the fragment pools to the thread records; resolveLine returns without drawing for a
    // thread that has no pool.
    startResolve();
    return 1;
  }
  if (end) return 1;
  if (thread < 0 || size_t(thread) >= state.job.threadRecords.size()) return 1;
  ThreadRecord& tr = *state.job.threadRecords[size_t(thread)];
  resolveLine(tr, line);
  tr.busy = 0;
  return 1;
}

}  // namespace veltra
