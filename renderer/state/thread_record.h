// A worker thread's record: its line buffers, the ray scratch of its queries (visited marks,
// the instance-box queue, occluder caches), the per-pixel sampling state and, for the second
// half of the records, the fields of host-initiated world intersections.
//
// The renderer owns 2 x threadCount records, made on the first frame of a job and freed at
// Close. Records 0..threadCount-1 belong to the worker threads (only the first 16 are ever
// used); the others are claimed under the octree's lock by IntersectWorld calls from the host.
// A worker writes only its own record; the main thread fills the lines to render before it
// hands the band to the job's workers (WorkerPool) and reads the record after they have ended.
#pragma once

#include <atomic>
#include <vector>

#include "host/bitmap.h"
#include "host/render.h"

namespace veltra {

class Instance;
class ObjectOctree;

// One entry of the instance-box queue of a ray query.
struct BBoxQueueEntry {
  ObjectOctree* object = nullptr;
  float tin = 0.0f;  // entry distance (the sort key)
  Point3 entry;      // entry point, moved into the box by the object's voxel epsilon
  int scratch[2] = {0, 0};
};

// One occluder-cache entry: the last opaque occluder found for a light at a trace depth.
struct OccluderCacheEntry {
  Instance* instance = nullptr;
  int face = 0;
  int spare = 0;
};

// One instance's share of a pixel (for image motion blur and coverage).
struct PixelInstance {
  Instance* instance = nullptr;
  AColor colourSum;
  int samples = 0;
};

class ThreadRecord {
 public:
  ThreadRecord(const void* o, int idx) : owner(o), index(idx) {}
  ~ThreadRecord();
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  // Allocates the line buffers for an output width (rendererAlloc).
  void allocLineBuffers(int w);
  void freeLineBuffers();
  // Per-frame scratch: the visited marks (instanceCount + 10) and both occluder caches, each
  // lightCount + 1 entries of depthLevels zeroed records.
  void allocFrameScratch(int instanceCount, int lightCount, int depthLevels);
  void freeFrameScratch();

  const void* owner = nullptr;  // the renderer whose job the record serves
  int index = 0;                // the thread index handed to the first-hit object

  // Line buffers (one entry per output pixel; see the pixel output for their clear values).
  BMM_Color_64* lineColor64 = nullptr;
  Point3* lineNormal = nullptr;
  float* lineDepth = nullptr;
  uint32_t* lineNodeId = nullptr;
  UBYTE* lineMaterialId = nullptr;
  AColor* lineColor = nullptr;
  Color* lineRealColor = nullptr;
  Point3* lineUv = nullptr;
  float* lineCoverage = nullptr;
  Color24* lineBackground = nullptr;
  int16_t* lineRenderId = nullptr;

  // World-intersection fields (second half only; claimed under the octree's lock).
  std::atomic<int> busy{0};
  int collectHits = 0;
  int skipInstance = -1;
  ISect* callerISect = nullptr;
  ISectList* callerList = nullptr;
  ISect isectBuffer;

  // Per-pixel sample storage (K x K entries; with a G-buffer request and anti-aliasing).
  std::vector<PixelInstance> sampleSlots;

  // Ray scratch.
  std::vector<int> visited;             // instanceCount + 10 marks, per frame
  int visitStamp = 0;                   // the current query's mark value in visited
  std::vector<int> lines;               // lines handed to this worker for the band, in order
  int lineCount = 0;                    // entries of lines in use
  std::atomic<int> remaining{0};        // lines of the band not yet finished
  BBoxQueueEntry* bboxQueue = nullptr;  // instanceCount + 2 entries, made by the octree build
  int traceDepthLimit = 0;              // deepest trace level allowed for the pixel shaded
  int width = 0;                        // output width the line buffers were made for
  std::atomic<int> started{0};          // the worker began a line
  // Occluder caches: [set][light][depth], lightCount + 1 lights.
  std::vector<std::vector<OccluderCacheEntry>> occluderCache[2];

  // Per-pixel sampling state.
  int pixelSampleCount = 0;
  Instance* gbufferInstance = nullptr;
  int pixelInstanceCount = 0;
  int imageBlurFlag = 0;
  uint32_t randomState = 1;  // the thread's 15-bit generator
};

}  // namespace veltra
