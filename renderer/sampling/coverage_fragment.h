// The coverage buffer's fragments: one triangle's share of one pixel (a mask over the pixel's
// K x K samples, the triangle's distance range over the pixel, the per-sample distances when
// two fragments' ranges overlap), kept per pixel in front-to-back lists, and the per-thread
// pools of 16 KB blocks they come from.
//
// A worker owns its pool and the list heads of the line it renders; nothing here is shared
// between threads. A RayHit shaded from a fragment points at it (RayHit::fragment) while the
// hit is shaded, so that shadow sampling can cover the fragment's samples (Sample of the
// raytraced shadow generator).
#pragma once

#include <cstdint>
#include <vector>

#include "host/geom.h"
#include "scene/camera_projection.h"

namespace veltra {

class Instance;

// Fragment flags.
constexpr uint32_t FRAGMENT_TRANSPARENT = 0x8;  // the face's material lets light through
// The shading cache of a fragment (composite shades every fragment once).
constexpr int FRAGMENT_NOT_SHADED = 0;
constexpr int FRAGMENT_SHADED = 1;

// The fields the insertion and the compositing walk come first (one cache line), then the
// shading cache; the per-sample distances, read only where two ranges overlap, come last and
// are not cleared when a fragment is taken (known says which are valid).
struct Fragment {
  uint32_t flags = 0;         // FRAGMENT_TRANSPARENT
  uint32_t mask[2] = {0, 0};  // covered samples, 8 x 8 layout (only the K x K block)
  int count = 0;              // covered samples (population of mask)
  Instance* instance = nullptr;
  Fragment* next = nullptr;  // the next fragment behind in the pixel's list
  int face = 0;
  float nearT = 0.0f;  // smallest and largest ray distance of the triangle over the
  float farT = 0.0f;   // pixel (narrowed once when ranges overlap)
  int x0 = 0, y0 = 0;  // the pixel's first supersampled column and line
  int narrowed = 0;    // the range was narrowed to the covered samples
  Point3 normal;       // the face's plane: normal . p + planeD = 0 (camera space)
  float planeD = 0.0f;
  uint32_t known[2] = {0, 0};  // samples whose distance is in distance[]
  // Shading cache.
  int shaded = FRAGMENT_NOT_SHADED;
  int atmosphereFree = 0;
  AColor shadeColour;                  // the surface colour D (alpha 1)
  Color shadeTransparency;             // its transparency tau
  float shadeX = 0.0f, shadeY = 0.0f;  // that sample on the output raster
  PrimaryRay sampleRay;                // the pinhole ray of the sample it was shaded at
  float distance[64];                  // per-sample distance along the sample's pinhole ray (row
                                       // * 8 + column), valid where known is set
};

// One worker's fragments: 16 KB blocks taken in turn and kept for the next line, a free list
// of released fragments, and the list head of every pixel of the current line. The workers'
// pools lie side by side (one per thread record) and are written for every fragment: each has
// cache lines of its own.
class alignas(64) FragmentPool {
 public:
  FragmentPool() = default;
  FragmentPool(FragmentPool&&) = default;
  FragmentPool& operator=(FragmentPool&&) = default;
  ~FragmentPool();

  // A fresh fragment, its distances not cleared (a new block when the current one is full).
  Fragment* take();
  // Gives a fragment back for reuse within the line.
  void release(Fragment* f);
  // Every fragment back; the blocks stay for the next line. The list heads of width pixels are
  // emptied and the touched range reset (first 65535, last -1).
  void reset(int width);
  // Frees the blocks (rendererFree) and answers their bytes.
  long long freeBlocks();

  std::vector<Fragment*> heads;  // per pixel of the line: the front fragment
  int firstTouched = 65535, lastTouched = -1;

 private:
  std::vector<void*> blocks;
  size_t usedBlocks = 0;
  size_t usedInBlock = 0;
  Fragment* freeList = nullptr;
};

}  // namespace veltra
