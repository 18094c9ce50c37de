/*
 * Manages the memory of a worker's record in two independent groups: raw per-pixel line arrays
 * from rendererAlloc, and vectors for the ray scratch. Each group can be made again without
 * freeing it first, and the destructor releases both.
 */
#include "state/thread_record.h"

#include "state/renderer_alloc.h"

namespace veltra {

ThreadRecord::~ThreadRecord() {
  freeLineBuffers();
  freeFrameScratch();
}

void ThreadRecord::allocLineBuffers(int w) {
  freeLineBuffers();
  width = w;
  // rendererAlloc ends the process on a zero size, so a width of 0 or less still gets one entry
  // per array; width itself keeps the value passed in.
  const size_t n = size_t(w > 0 ? w : 1);
  lineColor64 = rendererAllocArray<BMM_Color_64>(owner, n);
  lineNormal = rendererAllocArray<Point3>(owner, n);
  lineDepth = rendererAllocArray<float>(owner, n);
  lineNodeId = rendererAllocArray<uint32_t>(owner, n);
  lineMaterialId = rendererAllocArray<UBYTE>(owner, n);
  lineColor = rendererAllocArray<AColor>(owner, n);
  lineRealColor = rendererAllocArray<Color>(owner, n);
  lineUv = rendererAllocArray<Point3>(owner, n);
  lineCoverage = rendererAllocArray<float>(owner, n);
  lineBackground = rendererAllocArray<Color24>(owner, n);
  lineRenderId = rendererAllocArray<int16_t>(owner, n);
}

void ThreadRecord::freeLineBuffers() {
  void* blocks[] = {lineColor64,    lineNormal,     lineDepth,     lineNodeId,
                    lineMaterialId, lineColor,      lineRealColor, lineUv,
                    lineCoverage,   lineBackground, lineRenderId};
  for (void* b : blocks) rendererFree(owner, b);
  // Clearing the pointers lets this run again, from the next allocLineBuffers or the destructor,
  // without freeing a block twice.
  lineColor64 = nullptr;
  lineNormal = nullptr;
  lineDepth = nullptr;
  lineNodeId = nullptr;
  lineMaterialId = nullptr;
  lineColor = nullptr;
  lineRealColor = nullptr;
  lineUv = nullptr;
  lineCoverage = nullptr;
  lineBackground = nullptr;
  lineRenderId = nullptr;
}

void ThreadRecord::allocFrameScratch(int instanceCount, int lightCount, int depthLevels) {
  visited.assign(size_t(instanceCount > 0 ? instanceCount : 0) + 10, 0);
  for (auto& cache : occluderCache) {
    cache.assign(size_t(lightCount > 0 ? lightCount : 0) + 1, {});
    // With 3 lights and depthLevels 0 each cache gets 4 lists of one empty entry.
    for (auto& perLight : cache) perLight.assign(size_t(depthLevels > 1 ? depthLevels : 1), {});
  }
}

void ThreadRecord::freeFrameScratch() {
  visited.clear();
  // clear alone would keep the capacity; this asks the vector to give it back.
  visited.shrink_to_fit();
  for (auto& cache : occluderCache) {
    cache.clear();
    cache.shrink_to_fit();
  }
}

}  // namespace veltra
