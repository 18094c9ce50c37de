#include "sampling/pixel_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "octree/ray.h"
#include "scene/instance.h"
#include "state/frame_state.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr float INV_65535 = 1.0f / 65535.0f;
constexpr float BYTE_TO_UNIT = 0.003921569f;  // 1 / 255

// G-buffer bits of gbufferChannels (host channel number + 1).
enum GBufferBit {
  BIT_Z = 1,
  BIT_MTL_ID = 2,
  BIT_NODE_ID = 3,
  BIT_UV = 4,
  BIT_NORMAL = 5,
  BIT_REALPIX = 6,
  BIT_COVERAGE = 7,
  BIT_BG = 8,
  BIT_RENDER_ID = 9,
};

bool requested(const RenderState& rs, int bit) {
  return bit < rs.frame.gbufferChannels.GetSize() && rs.frame.gbufferChannels[bit];
}

// A float channel value to 16 bits: truncate(value x 65535). Values outside 0..1 (and NaN, which
// clamping lets through) are held to the range instead of wrapping round.
uint16_t to16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return uint16_t(v * 65535.0f);
}

// A channel into 0..1 as AColor::ClampMinMax does it (NaN is kept).
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// v to the power gamma (> 0). 1 and +0 are their own powers: the clamped colours are mostly
// made of them (opaque alpha, black), and pow is dear.
float gammaPow(float v, float gamma) {
  if (v == 1.0f || (v == 0.0f && !std::signbit(v))) return v;
  return std::pow(v, gamma);
}

// gammaPow of one channel along a line, remembering the last value: neighbouring pixels often
// have the same channel value (the background, flat surfaces), and the same bits give the same
// power.
class ChannelGamma {
 public:
  explicit ChannelGamma(float gamma) : gamma_(gamma) {}
  float operator()(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    if (!known_ || bits != lastBits_) {
      lastBits_ = bits;
      lastPower_ = gammaPow(v, gamma_);
      known_ = true;
    }
    return lastPower_;
  }

 private:
  float gamma_;
  bool known_ = false;
  uint32_t lastBits_ = 0;
  float lastPower_ = 0.0f;
};

// The pixels a line buffer covers: the output width, never more than the buffers were made for.
int lineWidth(const RenderState& rs, const ThreadRecord& tr) {
  return std::max(0, std::min(rs.rc.width, tr.width));
}

// Where line `line` starts in the whole-frame channel arrays, or -1 when the line (or the
// buffer width) does not fit the output bitmap the arrays were made for.
long channelBase(const RenderState& rs, int line, int W) {
  const Bitmap* bm = rs.frame.outputBitmap;
  if (!bm || line < 0 || line >= bm->Height() || W > bm->Width()) return -1;
  return long(line) * long(bm->Width());
}

// The clear values of the line buffers, for the channels that are requested.
void clearLineBuffers(const RenderState& rs, ThreadRecord& tr, int W) {
  std::fill(tr.lineColor, tr.lineColor + W, AColor(0, 0, 0, 0));
  if (requested(rs, BIT_Z) || rs.frame.frameDepth)
    std::fill(tr.lineDepth, tr.lineDepth + W, FAR_DEPTH);
  if (requested(rs, BIT_NODE_ID)) std::fill(tr.lineNodeId, tr.lineNodeId + W, 0u);
  if (requested(rs, BIT_MTL_ID)) std::fill(tr.lineMaterialId, tr.lineMaterialId + W, UBYTE(0));
  if (requested(rs, BIT_UV)) std::fill(tr.lineUv, tr.lineUv + W, Point3(0, 0, 0));
  if (requested(rs, BIT_NORMAL)) std::fill(tr.lineNormal, tr.lineNormal + W, Point3(-1, -1, -1));
  if (requested(rs, BIT_REALPIX)) std::fill(tr.lineRealColor, tr.lineRealColor + W, Color(0, 0, 0));
  if (requested(rs, BIT_COVERAGE)) std::fill(tr.lineCoverage, tr.lineCoverage + W, 0.0f);
  if (requested(rs, BIT_BG)) std::fill(tr.lineBackground, tr.lineBackground + W, Color24());
  if (requested(rs, BIT_RENDER_ID) || rs.frame.frameRenderIds)
    std::fill(tr.lineRenderId, tr.lineRenderId + W, int16_t(-1));
}

// renderOverImage: the existing line becomes the line buffers' starting point.
void readBackLine(const RenderState& rs, ThreadRecord& tr, int line, int W) {
  const Bitmap* bm = rs.frame.outputBitmap;
  if (!bm || !bm->GetPixels(0, line, W, tr.lineColor64)) return;
  for (int i = 0; i < W; ++i) {
    const BMM_Color_64& c = tr.lineColor64[i];
    tr.lineColor[i].r = float(c.r) * INV_65535;
    tr.lineColor[i].g = float(c.g) * INV_65535;
    tr.lineColor[i].b = float(c.b) * INV_65535;
  }
  if (!rs.frame.gbufferRequested) return;
  const long base = channelBase(rs, line, W);
  if (base < 0) return;

  // The stored channels, each only when requested (the background is not read back).
  if (requested(rs, BIT_REALPIX) && rs.frame.chanRealPix)
    for (int i = 0; i < W; ++i) {
      Color& c = tr.lineRealColor[i];
      ExpandRealPixel(rs.frame.chanRealPix[base + i], c.r, c.g, c.b);
    }
  if (requested(rs, BIT_NORMAL) && rs.frame.chanNormal)
    for (int i = 0; i < W; ++i) tr.lineNormal[i] = DeCompressNormal(rs.frame.chanNormal[base + i]);
  if (requested(rs, BIT_Z) && rs.frame.chanZ) std::copy_n(rs.frame.chanZ + base, W, tr.lineDepth);
  if (requested(rs, BIT_NODE_ID) && rs.frame.chanNodeId)
    for (int i = 0; i < W; ++i) tr.lineNodeId[i] = rs.frame.chanNodeId[base + i];
  if (requested(rs, BIT_UV) && rs.frame.chanUv)
    for (int i = 0; i < W; ++i) {
      tr.lineUv[i].x = rs.frame.chanUv[2 * (base + i)];
      tr.lineUv[i].y = rs.frame.chanUv[2 * (base + i) + 1];
    }
  if (requested(rs, BIT_MTL_ID) && rs.frame.chanMtlId)
    std::copy_n(rs.frame.chanMtlId + base, W, tr.lineMaterialId);
  if (requested(rs, BIT_COVERAGE) && rs.frame.chanCoverage)
    for (int i = 0; i < W; ++i)
      tr.lineCoverage[i] = float(rs.frame.chanCoverage[base + i]) * BYTE_TO_UNIT;
  if (requested(rs, BIT_RENDER_ID) && rs.frame.chanRenderId)
    std::copy_n(rs.frame.chanRenderId + base, W, tr.lineRenderId);
}

// Map pre-passes: the columns first..last of lineColor clamped above and converted, the rest
// of lineColor64 zero.
void convertMapLine(ThreadRecord& tr, int W, int first, int last) {
  std::fill(tr.lineColor64, tr.lineColor64 + W, BMM_Color_64());
  first = std::max(first, 0);
  last = std::min(last, W - 1);
  for (int i = first; i <= last; ++i) {
    const AColor& c = tr.lineColor[i];
    tr.lineColor64[i] = BMM_Color_64(to16(c.r), to16(c.g), to16(c.b), to16(c.a));
  }
}

int writeMapLine(const RenderState& rs, ThreadRecord& tr, int line, int W) {
  const int x0 = rs.frame.renderWindow.x0, x1 = rs.frame.renderWindow.x1;
  Bitmap* map = rs.frame.mapBitmap;
  if (rs.frame.reflectMapPass) {
    // The pass rectangle lands at the map's left edge and top line.
    line -= rs.frame.renderWindow.y0;
    rs.pass.lastLineWritten = line;
    convertMapLine(tr, W, x0, x1);
    const int from = std::clamp(x0, 0, W);
    if (map) map->PutPixels(0, line, std::min(map->Width(), W - from), tr.lineColor64 + from);
    return 1;
  }
  rs.pass.lastLineWritten = line;
  convertMapLine(tr, W, x0, x1);
  if (map) map->PutPixels(0, line, std::min(map->Width(), W), tr.lineColor64);
  return 1;
}

// Reads a bitmap line through the scratch pixels into four floats per pixel.
void readFilterLine(const Bitmap* bm, int line, int W, BMM_Color_64* scratch, float* out) {
  bm->GetPixels(0, line, W, scratch);
  for (int i = 0; i < W; ++i) {
    out[4 * i] = float(scratch[i].r) * INV_65535;
    out[4 * i + 1] = float(scratch[i].g) * INV_65535;
    out[4 * i + 2] = float(scratch[i].b) * INV_65535;
    out[4 * i + 3] = float(scratch[i].a) * INV_65535;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void setupPixelSizeFilter(const RenderState& rs) {
  const RenderContext& rc = rs.rc;
  if (rc.pixelSize > 1.0f && !rc.renderOverImage) {
    // The centre pixel weighs 1, its eight neighbours the widening beyond one pixel.
    const float L = rc.pixelSize - 1.0f;
    std::fill(rs.frame.filterWeights, rs.frame.filterWeights + 9, L);
    rs.frame.filterWeights[4] = 1.0f;
    rs.frame.filterScale = 1.0f / (1.0f + 8.0f * L);
    rs.frame.filterOn = 1;
  } else {
    rs.frame.filterOn = 0;
  }
}

void beginLine(const RenderState& rs, ThreadRecord& tr, int line) {
  const int W = lineWidth(rs, tr);
  if (rs.frame.reflectMapPass) {
    std::fill(tr.lineColor, tr.lineColor + W, AColor(0, 0, 0, 0));
    return;
  }
  // The read-back starts from cleared buffers too, so nothing of the thread's previous line
  // (alpha, buffers of channels that are not stored) leaks into this one.
  clearLineBuffers(rs, tr, W);
  if (rs.rc.renderOverImage) readBackLine(rs, tr, line, W);
}

void storeSampleChannels(const RenderState& rs, ThreadRecord& tr, int column, const RayHit& hit,
                         float coverage) {
  if (column < 0 || column >= lineWidth(rs, tr)) return;
  const Instance* inst = hit.instance;
  tr.lineDepth[column] = hit.point.z;
  tr.lineNodeId[column] =
      uint32_t(inst && inst->node ? inst->node->GetGBufID() : hit.gbufNodeId) & 0xffffu;
  tr.lineMaterialId[column] = UBYTE(hit.gbufId);
  tr.lineUv[column] = hit.gbufUvw;
  tr.lineNormal[column] = hit.gbufNormal;
  tr.lineRenderId[column] = inst ? int16_t(inst->nodeID) : int16_t(-1);
  tr.lineCoverage[column] = coverage;
}

int writeLine(const RenderState& rs, ThreadRecord& tr, int line) {
  const int W = lineWidth(rs, tr);
  if (rs.frame.mirrorMapPass || rs.frame.reflectMapPass) return writeMapLine(rs, tr, line, W);
  const RenderContext& rc = rs.rc;

  // Progress.
  rs.pass.lastLineWritten = line;
  const long base = channelBase(rs, line, W);
  auto wants = [&](int bit, const void* array) { return base >= 0 && array && requested(rs, bit); };

  // Real pixels, from the colour before any clamping.
  if (wants(BIT_REALPIX, rs.frame.chanRealPix))
    for (int i = 0; i < W; ++i) {
      const Color& c = tr.lineRealColor[i];
      rs.frame.chanRealPix[base + i] = MakeRealPixel(c.r, c.g, c.b);
    }

  // One pass per pixel: clamping (the video colour check, or every channel into 0..1), the
  // output gamma on all four channels (a gamma of 0 or below would turn every pixel white or
  // infinite: such a value is taken as no correction), then the 16-bit conversion, truncating,
  // and super black on all four channels.
  const float gamma = rs.frame.outputGamma;
  const bool gammaOn = gamma != 1.0f && gamma > 0.0f;
  const bool videoCheck = rc.videoColorCheck != 0;
  const bool superBlack = rc.superBlack != 0;
  const uint16_t black = uint16_t(std::clamp(rc.superBlackThreshold, 0, 65535));
  ChannelGamma gammaR(gamma), gammaG(gamma), gammaB(gamma), gammaA(gamma);
  for (int i = 0; i < W; ++i) {
    AColor& c = tr.lineColor[i];
    if (videoCheck) {
      c.a = std::min(c.a, 1.0f);
      uint16_t rgb[3] = {to16(c.r), to16(c.g), to16(c.b)};
      HotLimit(rgb, rc.videoCorrectMethod, rc.ntscPal);
      c.r = float(rgb[0]) * INV_65535;
      c.g = float(rgb[1]) * INV_65535;
      c.b = float(rgb[2]) * INV_65535;
    } else {
      c = AColor(clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
    }
    if (gammaOn) {
      c.r = gammaR(c.r);
      c.g = gammaG(c.g);
      c.b = gammaB(c.b);
      c.a = gammaA(c.a);
    }
    BMM_Color_64 p(to16(c.r), to16(c.g), to16(c.b), to16(c.a));
    if (superBlack) {
      p.r = std::max(p.r, black);
      p.g = std::max(p.g, black);
      p.b = std::max(p.b, black);
      p.a = std::max(p.a, black);
    }
    tr.lineColor64[i] = p;
  }

  // The line into the bitmap.
  if (rs.frame.outputBitmap) rs.frame.outputBitmap->PutPixels(0, line, W, tr.lineColor64);

  // Coverage, then normals.
  if (wants(BIT_COVERAGE, rs.frame.chanCoverage))
    for (int i = 0; i < W; ++i)
      rs.frame.chanCoverage[base + i] = UBYTE(std::clamp(tr.lineCoverage[i], 0.0f, 1.0f) * 255.0f);
  if (wants(BIT_NORMAL, rs.frame.chanNormal))
    for (int i = 0; i < W; ++i) rs.frame.chanNormal[base + i] = CompressNormal(tr.lineNormal[i]);

  // The whole-frame arrays of image motion blur.
  if (rc.imageMotionBlur && base >= 0) {
    if (rs.frame.frameDepth) std::copy_n(tr.lineDepth, W, rs.frame.frameDepth + base);
    if (rs.frame.frameRenderIds) std::copy_n(tr.lineRenderId, W, rs.frame.frameRenderIds + base);
  }

  // Depth, node id, UV, material id, background, render id.
  if (wants(BIT_Z, rs.frame.chanZ)) std::copy_n(tr.lineDepth, W, rs.frame.chanZ + base);
  if (wants(BIT_NODE_ID, rs.frame.chanNodeId))
    for (int i = 0; i < W; ++i)
      rs.frame.chanNodeId[base + i] = uint16_t(tr.lineNodeId[i] & 0xffffu);
  if (wants(BIT_UV, rs.frame.chanUv))
    for (int i = 0; i < W; ++i) {
      rs.frame.chanUv[2 * (base + i)] = tr.lineUv[i].x;
      rs.frame.chanUv[2 * (base + i) + 1] = tr.lineUv[i].y;
    }
  if (wants(BIT_MTL_ID, rs.frame.chanMtlId))
    std::copy_n(tr.lineMaterialId, W, rs.frame.chanMtlId + base);
  if (wants(BIT_BG, rs.frame.chanBg)) std::copy_n(tr.lineBackground, W, rs.frame.chanBg + base);
  if (wants(BIT_RENDER_ID, rs.frame.chanRenderId))
    std::copy_n(tr.lineRenderId, W, rs.frame.chanRenderId + base);
  return 1;
}

void pixelSizeFilter(const RenderState& rs, int firstLine, int endLine) {
  if (!rs.frame.filterOn || rs.frame.fieldsActive) return;
  Bitmap* bm = rs.frame.outputBitmap;
  ThreadRecord* tr0 = rs.job.threadRecords.empty() ? nullptr : rs.job.threadRecords[0];
  float* rows[3] = {rs.frame.filterLines[0], rs.frame.filterLines[1], rs.frame.filterLines[2]};
  // The line buffers are made on the first frame the filter is on (filterLinesWidth pixels);
  // without them there is nothing to filter with.
  if (!bm || !tr0 || !tr0->lineColor64 || !rows[0] || !rows[1] || !rows[2]) return;
  const int W = std::min({rs.rc.width, bm->Width(), tr0->width, rs.frame.filterLinesWidth});
  endLine = std::min(endLine, bm->Height());
  BMM_Color_64* scratch = tr0->lineColor64;
  const float* w = rs.frame.filterWeights;
  const float scale = rs.frame.filterScale;

  for (int a = std::max(firstLine, 2); a < endLine; ++a) {
    // Rows a - 2, a - 1, a; the scratch holds line a - 1 after the reads, so the edge columns
    // keep its unfiltered values. Line a - 2 is the one filtered in the previous step.
    readFilterLine(bm, a, W, scratch, rows[2]);
    readFilterLine(bm, a - 2, W, scratch, rows[0]);
    readFilterLine(bm, a - 1, W, scratch, rows[1]);
    for (int i = 1; i + 1 < W; ++i) {
      uint16_t out[4];
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int row = 0; row < 3; ++row)
          for (int d = -1; d <= 1; ++d) sum += w[3 * row + d + 1] * rows[row][4 * (i + d) + c];
        if (scale != 0.0f) sum *= scale;
        out[c] = to16(sum);
      }
      scratch[i] = BMM_Color_64(out[0], out[1], out[2], out[3]);
    }
    bm->PutPixels(0, a - 1, W, scratch);
  }
}

void refreshWindow(const RenderState& rs) {
  Bitmap* bm = rs.frame.outputBitmap;
  if (!bm) return;
  // The host stand-in's refresh also updates the window at once (its viewer hook).
  BitmapRect rect{0, 0, bm->Width(), bm->Height() - 1};
  bm->RefreshWindow(&rect);
}

}  // namespace veltra
