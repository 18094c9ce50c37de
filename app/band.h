// Bands of a frame: a render farm splits one large frame into N bands of whole image lines,
// renders each band as its own task (`veltra render --band K/N`, the renderer's region lines)
// into a band file, and `veltra merge` puts the bands together into the frame.
//
// A band file holds the band's lines exactly as the renderer wrote them into the output bitmap
// (16-bit colours and every G-buffer channel), so the merged frame is the whole-frame render bit
// for bit. What the renderer does across lines after the last band, the pixel-size filter, is left
// out of the bands and run by the merge over the whole frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/render.h"
#include "output/image_output.h"

namespace veltra::app {

// Band K (1..N) of N.
struct BandSpec {
  int index = 0;
  int count = 0;
  bool active() const { return count > 0; }
};

// Parses "K/N" (1 <= K <= N <= 65536); false with a message.
bool ParseBand(const std::string& text, BandSpec& band, std::string* error);

// The lines from..to (inclusive) of band K of N of an image of `height` lines that the renderer
// renders in runs of `blockLines` lines (its z-buffer bands, zbufLines): the blocks are shared
// out among the N bands as evenly as can be, top to bottom, so that every band starts where a
// block of the whole-frame render starts and the renderer rasterises each block exactly as it
// does for the whole frame. N may not exceed the number of blocks.
void BandLines(int height, int blockLines, const BandSpec& band, int& from, int& to);

// The number of blocks of blockLines lines an image of `height` lines has.
int BandBlocks(int height, int blockLines);

// The band file of a frame file: out.0001.png -> out.0001.band2of4.vband.
std::string BandPath(const std::string& framePath, const BandSpec& band);

// The pixel-size filter of the renderer, as the merge runs it over the whole frame: pixelSize
// > 1 turns it on (the renderer keeps it off with renderOverImage and for fields).
struct PixelSizeFilter {
  bool on = false;
  float pixelSize = 1.0f;
};

// Filters lines 2..height-1 of bm in place the way the renderer does after its last band: each
// line a - 1 becomes the weighted 3x3 sum over lines a - 2 (already filtered), a - 1 and a.
void ApplyPixelSizeFilter(Bitmap& bm, float pixelSize);

// What a band file says about itself besides its pixels.
struct BandInfo {
  int frame = 0;
  BandSpec band;
  int width = 0, height = 0;
  int lineFrom = 0, lineTo = -1;
  int blockLines = 1;  // the renderer's zbufLines
  ULONG channels = 0;  // the G-buffer channels it holds
  float aspect = 1.0f, gamma = 1.0f;
  PixelSizeFilter filter;
  ImageOutputOptions image;    // how the frame file is written (and the scene it names)
  double renderSeconds = 0;    // the band's render time (the frame's is the sum of its bands')
  bool hasRenderInfo = false;  // the renderer's projection record of the frame
  RenderInfo renderInfo;
};

// Writes the band's lines of bm (info.lineFrom..lineTo) with info to path, atomically.
bool WriteBandFile(const Bitmap& bm, const BandInfo& info, const std::string& path,
                   std::string* error);

// A band file read back: its info and its lines (colours, then each channel in bit order).
struct BandFile {
  std::string path;
  BandInfo info;
  std::vector<BMM_Color_64> pixels;               // (lineTo - lineFrom + 1) x width
  std::vector<std::vector<uint8_t>> channelData;  // per channel bit present, in bit order
};

// Reads and checks a band file; false with "PATH: what is wrong".
bool ReadBandFile(const std::string& path, BandFile& out, std::string* error);

// Puts the bands of one frame together into a new bitmap (filtered when the bands say so); null
// with a message when they do not make one frame (missing, repeated or foreign bands).
Bitmap* MergeBands(const std::vector<BandFile>& bands, std::string* error);

// Sets the renderer up to render band `band` of frames of `height` lines: its region lines are
// the band's, and its pixel-size filter is switched off (the merge runs it, see above). info
// receives the band, its lines and the filter the frame needs; fieldRender: the job renders
// fields (the renderer does not filter those). False with a message when the renderer cannot
// render bands of these frames.
bool SetUpBandRender(Renderer& renderer, const BandSpec& band, int height, bool fieldRender,
                     BandInfo& info, std::string* error);

}  // namespace veltra::app
