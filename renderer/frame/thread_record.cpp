/*
 * Manages the memory one render thread works in: a set of per-pixel line buffers, and scratch
 * vectors sized by the scene. Line buffers come from the renderer's allocator and are sized by the
 * image width; the vectors hold visit marks and occluder caches. The two groups are allocated and
 * freed independently, and the destructor releases both.
 */
#include "frame/thread_record.h"

#include "plugin/renderer_alloc.h"

namespace veltra {

ThreadRecord::~ThreadRecord() {
  freeLineBuffers();
  freeFrameScratch();
}

void ThreadRecord::allocLineBuffers(int w) {
  // Frees the previous set first, so the buffers can be resized by calling this again.
  freeLineBuffers();
  width = w;
  // A zero or negative width still gets one element per buffer.
  const size_t n = size_t(w > 0 ? w : 1);
  lineColor64 = rendererAllocArray<BMM_Color_64>(renderer, n);
  lineNormal = rendererAllocArray<Point3>(renderer, n);
  lineDepth = rendererAllocArray<float>(renderer, n);
  lineNodeId = rendererAllocArray<uint32_t>(renderer, n);
  lineMaterialId = rendererAllocArray<UBYTE>(renderer, n);
  lineColor = rendererAllocArray<AColor>(renderer, n);
  lineRealColor = rendererAllocArray<Color>(renderer, n);
  lineUv = rendererAllocArray<Point3>(renderer, n);
  lineCoverage = rendererAllocArray<float>(renderer, n);
  lineBackground = rendererAllocArray<Color24>(renderer, n);
  lineRenderId = rendererAllocArray<int16_t>(renderer, n);
}

void ThreadRecord::freeLineBuffers() {
  void* blocks[] = {lineColor64, lineNormal, lineDepth, lineNodeId, lineMaterialId, lineColor,
                    lineRealColor, lineUv, lineCoverage, lineBackground, lineRenderId};
  for (void* b : blocks) rendererFree(renderer, b);
  // Cleared so that the next allocation or the destructor does not free the same block twice.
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
  // Ten spare marks follow the instances: 5 instances give 15 zeroed entries.
  visited.assign(size_t(instanceCount > 0 ? instanceCount : 0) + 10, 0);
  for (auto& cache : occluderCache) {
    cache.assign(size_t(lightCount > 0 ? lightCount : 0) + 1, {});
    // At least one level per light, even when depthLevels is zero or negative.
    for (auto& perLight : cache) perLight.assign(size_t(depthLevels > 1 ? depthLevels : 1), {});
  }
}

void ThreadRecord::freeFrameScratch() {
  visited.clear();
  // clear() alone would keep the capacity.
  visited.shrink_to_fit();
  for (auto& cache : occluderCache) {
    cache.clear();
    cache.shrink_to_fit();
  }
}

}  // namespace veltra
