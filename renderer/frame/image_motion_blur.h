// Image motion blur: a post pass over the finished frame.
//
// While the threaded pass renders, every instance whose node asks for image blur (motionBlurType
// 2, with imageMotionBlur on) records its own contribution to each pixel in a private map (an
// ImageBlurMap over its screen rectangle). After the pass the contribution is taken out of the
// image again, each map pixel is followed to where its surface point lies on the screen half a
// blur interval earlier and later, and its colour is laid back along those two screen segments.
// With imageBlurEnvironment the environment behind all objects is smeared by the camera's motion
// alone.
//
// A pixel's colour is shared out evenly between the halves that are drawn and, within a half,
// over the pixels of its segment, so the colour an object puts into the image is the same with
// and without blur. A pixel that does not move (both ends within a hundredth of a pixel of the
// pixel's centre), or that has no half to draw at all, gets its own colour back undivided, so a
// static object under image blur renders exactly as without it.
//
// Threads: the maps are made and the pass runs on the main thread; during the threaded pass each
// map line is written only by the worker that owns the matching output line.
#pragma once

#include "host/bitmap.h"
#include "host/geom.h"
#include "host/time.h"
#include "scene/image_blur_map.h"

namespace veltra {

class RaytraceRenderer;
class Instance;

// Map creation at the start of the threaded pass: a map for every active, visible instance with
// motionBlurType 2. An instance whose screen rectangle is smaller than 3 pixels both ways, or
// whose map the host refuses ("Error creating image motion blur map for %s"), loses image blur
// for the rest of the job.
void createImageBlurMaps(RaytraceRenderer& r);
// Closes every instance's map bitmap and frees its record.
void deleteImageBlurMaps(RaytraceRenderer& r);

// The pass over the finished frame at time t (main thread; renderPass runs it after the threaded
// pass). Returns 1, or 0 when the user stopped it (the frame then counts as stopped). However it
// ends, the maps are deleted and the image keeps every colour it had.
int imageMotionBlurPass(RaytraceRenderer& r, TimeValue t);

// The drawing operations of the pass, over the renderer's output bitmap; exposed for the pass's
// tests. Positions are raster coordinates (pixel (x, y) covers [x, x+1] x [y, y+1]).
class ImageBlurCanvas {
 public:
  explicit ImageBlurCanvas(RaytraceRenderer& r);
  ~ImageBlurCanvas();
  ImageBlurCanvas(const ImageBlurCanvas&) = delete;
  ImageBlurCanvas& operator=(const ImageBlurCanvas&) = delete;
  // Blends colour into pixel (x, y) with weight c (0..255). Nothing happens for a line outside
  // the current field or a position outside the output. respectAlpha 0: old + w * colour in all
  // four channels; 1: a pixel of alpha 65535 is left alone, otherwise the colour goes under the
  // pixel's own (old rgb + colour rgb * w * (1 - old alpha)) and alpha stays.
  void blendPixel(int x, int y, int c, const AColor& colour);
  // The rectangle [cx - w/2, cx + w/2] x [cy - h/2, cy + h/2] blended into every pixel it
  // touches, with weight e times the part of the pixel it covers (truncated).
  void splatBox(float cx, float cy, float w, float h, const AColor& colour, float e);
  // A segment of width w as a row of boxes along its longer axis: the first box gets weight
  // e * (1 - the fractional part of the start - w/2), the last e * the fractional part of the
  // end + w/2, the others e. A vertical or horizontal segment is one box.
  void smearLine(float x0, float y0, float x1, float y1, float w, const AColor& colour, float e);
  // The total weight smearLine lays down for a segment (in units of e): its length along the
  // longer axis plus w, times w for a vertical or horizontal one.
  static float smearWeight(float x0, float y0, float x1, float y1, float w);

  // Blending into a float image instead, added to the bitmap by flush: a phase's blends only
  // add to a pixel (in mode 1 under an alpha that the phase does not change), so the sum is the
  // same, without a 16-bit rounding at every step and many times faster on long smears.
  void beginAccumulation();
  // Adds what was accumulated to the bitmap (through colorTo64) and ends the accumulation.
  void flush();

  int respectAlpha = 0;

 private:
  RaytraceRenderer& r_;
  Bitmap* out_;
  int width_, height_;
  AColor* sum_ = nullptr;            // width x height while accumulating (rendererAlloc)
  int rowFirst_ = 0, rowLast_ = -1;  // the lines that received something
};

}  // namespace veltra
