// Pixel output: clearing (or reading back) a worker's line buffers before a line, copying one
// sample's G-buffer values into them, and converting a finished line into the output bitmap and
// the requested G-buffer channels; the pixel-size post filter and the window refresh.
//
// beginLine, storeSampleChannels and writeLine run on the worker threads, each on its own
// ThreadRecord and its own lines (different lines of the bitmap and of the channel arrays, so no
// lock); the filter set-up, the filter and the refresh run on the main thread while no worker
// runs. The channel arrays are the renderer's chan* pointers (whole frame, index line·W +
// column) for the bits set in gbufferChannels; W is the output width (rc.width).
#pragma once

namespace veltra {

struct RenderState;
class ThreadRecord;
struct RayHit;

// Frame driver, every frame: the pixel-size filter's weights, scale and on flag (on when
// pixelSize > 1 and renderOverImage is off). The driver allocates filterLines itself.
void setupPixelSizeFilter(const RenderState& rs);
// Worker, before a line: clears the line buffers (depth -1e30, normal (-1, -1, -1), render id -1
// and zeros, each for the channels that need it), then with renderOverImage reads the existing
// line and its requested channels back. During a reflect-map pass only lineColor is cleared.
void beginLine(const RenderState& rs, ThreadRecord& tr, int line);
// Worker: copies one sample's G-buffer values (depth = hit point z, node G-buffer id, material
// id, UVW, normal, render id = the instance's nodeID) and the coverage into column.
void storeSampleChannels(const RenderState& rs, ThreadRecord& tr, int column, const RayHit& hit,
                         float coverage);
// Worker, after a line: converts lineColor (video check or clamp, gamma, 16 bits, super black)
// into the bitmap and the buffers into the requested channels; during a map pre-pass writes the
// clamped line into mapBitmap instead. Sets lastLineWritten. Returns 1.
int writeLine(const RenderState& rs, ThreadRecord& tr, int line);
// Main thread, after the bands: filters lines firstLine..endLine-1 of the output bitmap with the
// 3 x 3 weights (lines 0 and H - 1 and the edge columns stay); nothing when the filter is off,
// the host renders fields or the filter lines are missing. Uses threadRecords[0]->lineColor64.
void pixelSizeFilter(const RenderState& rs, int firstLine, int endLine);
// Main thread: refreshes the output bitmap's window over (0, 0, width, height - 1).
void refreshWindow(const RenderState& rs);

}  // namespace veltra
