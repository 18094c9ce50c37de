/*
 * Wraps the C heap for the renderer's large arrays, turning a zero-size request or a failed malloc
 * into a message box and process exit, so callers need not test the block.
 */
#include "state/renderer_alloc.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "host/core.h"

namespace veltra {

int rendererAlloc(const void* /*owner*/, void** block, size_t size) {
  if (size == 0) {
    MessageBox(nullptr, "VT: Internal error in malloc: len=0", "Warning", MB_OK);
    fatalExit();
  }
  void* p = std::malloc(size);
  if (!p) {
    char text[64];
    std::snprintf(text, sizeof text, "VT: Error allocating memory %zud", size);
    MessageBox(nullptr, text, "Warning", MB_OK);
    fatalExit();
  }
  *block = p;
  return 1;
}

int rendererFree(const void* /*owner*/, void* block) {
  if (block) std::free(block);
  return 1;
}

// Answers the usable size malloc set aside, which can exceed the size requested.
size_t rendererBlockSize(void* block) { return block ? malloc_usable_size(block) : 0; }

void fatalExit() {
  MessageBox(nullptr, "ExitVeltra", "Message", MB_OK);
  HostExitProcess(-10);
}

}  // namespace veltra
