// One instance's image-motion-blur map: while the threaded pass renders, every instance whose
// node asks for image blur records its own contribution to each pixel it shows in a private
// map over its screen rectangle; the image motion blur pass (frame/image_motion_blur.h) makes
// the maps before the lines and smears them into the finished frame after them.
//
// Threads: a map is made and deleted on the main thread; during the threaded pass each map line
// is written only by the worker that owns the matching output line.
#pragma once

#include "host/bitmap.h"
#include "host/geom.h"

namespace veltra {

class Instance;

// The record behind one instance's map (made with rendererAlloc).
struct ImageBlurMap {
  BitmapInfo description;  // empty name, width, height, type 7, flags 2
  Bitmap* bitmap = nullptr;
  int width = 0, height = 0;
  int xOrigin = 0, yOrigin = 0;  // output position of the map's pixel (0, 0)
  int right = 0, bottom = 0;     // origin + size, lowered to the output size
};

// Four float channels to 16 bits: when the largest exceeds 1 all four are divided by it; each
// is then multiplied by 65535 and truncated (negative values give 0).
BMM_Color_64 colorTo64(float r, float g, float b, float a);
inline BMM_Color_64 colorTo64(const AColor& c) { return colorTo64(c.r, c.g, c.b, c.a); }

// Recording (worker threads): the instance's own colour at output pixel (column, line), when the
// instance has a map and the pixel lies inside it.
void recordImageBlurColour(Instance* inst, int column, int line, const AColor& colour);

}  // namespace veltra
