// Allocation of the large arrays of a render job. Every large array of the renderer comes from
// rendererAlloc and goes back through rendererFree. Running out of memory (or asking for 0
// bytes) is fatal: a message box, then the process ends (fatalExit).
#pragma once

#include <cstddef>

namespace veltra {

class RaytraceRenderer;

// Stores an uninitialised block of size bytes in *block; answers 1. Never returns on failure.
int rendererAlloc(RaytraceRenderer* renderer, void** block, size_t size);
// Frees a block from rendererAlloc (null is ignored); answers 1.
int rendererFree(RaytraceRenderer* renderer, void* block);
// The real size of a block from rendererAlloc (for memory accounting).
size_t rendererBlockSize(void* block);
// Shows "ExitVeltra" and ends the process with exit code -10.
[[noreturn]] void fatalExit();

template <typename T>
T* rendererAllocArray(RaytraceRenderer* renderer, size_t count) {
  void* p = nullptr;
  rendererAlloc(renderer, &p, count * sizeof(T));
  return static_cast<T*>(p);
}

}  // namespace veltra
