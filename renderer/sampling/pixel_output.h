// Pixel output: clearing (or reading back) a worker's line buffers before a line, copying one
// sample's G-buffer values into them, and converting a finished line into the output bitmap and
// the requested G-buffer channels; the pixel-size post filter and the window refresh.
//
// beginLine, storeSampleChannels and writeLine run on the worker threads, each on its own
// ThreadRecord and its own lines; the filter and the refresh run on the main thread while no
// worker runs.
#pragma once

namespace veltra {

class RaytraceRenderer;
class ThreadRecord;
struct RayHit;

// Frame driver, every frame: the pixel-size filter's weights, scale and on flag.
void setupPixelSizeFilter(RaytraceRenderer* r);
// Clears the line buffers (or reads the line back with renderOverImage).
void beginLine(RaytraceRenderer* r, ThreadRecord& tr, int line);
// Copies one traced sample's G-buffer values into the line buffers at column.
void storeSampleChannels(RaytraceRenderer* r, ThreadRecord& tr, int column, const RayHit& hit,
                         float coverage);
// Converts and writes the finished line into the bitmap and the channels. Returns 1.
int writeLine(RaytraceRenderer* r, ThreadRecord& tr, int line);
// Filters lines first..end-1 of the output bitmap (off unless pixelSize > 1).
void pixelSizeFilter(RaytraceRenderer* r, int firstLine, int endLine);
// Refreshes the output bitmap's window.
void refreshWindow(RaytraceRenderer* r);

}  // namespace veltra
