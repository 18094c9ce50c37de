// Allocation of the large arrays of a render job. Every large array of the renderer comes from
// rendererAlloc and goes back through rendererFree. Running out of memory (or asking for 0
// bytes) is fatal: a message box, then the process ends (fatalExit). The owner is the renderer
// (or the part of it) the block is for; blocks come from the C heap whoever asks.
#pragma once

#include <cstddef>

namespace veltra {

// Stores an uninitialised block of size bytes in *block; answers 1. Never returns on failure.
int rendererAlloc(const void* owner, void** block, size_t size);
// Frees a block from rendererAlloc (null is ignored); answers 1.
int rendererFree(const void* owner, void* block);
// The real size of a block from rendererAlloc (for memory accounting).
size_t rendererBlockSize(void* block);
// Shows "ExitVeltra" and ends the process with exit code -10.
[[noreturn]] void fatalExit();

template <typename T>
T* rendererAllocArray(const void* owner, size_t count) {
  void* p = nullptr;
  rendererAlloc(owner, &p, count * sizeof(T));
  return static_cast<T*>(p);
}

}  // namespace veltra
