#include "host/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/image_io.h"

namespace {

int ChannelIndex(ULONG chan) {
  for (int i = 0; i < GBUFFER_CHANNEL_COUNT; ++i)
    if (chan == (1u << i)) return i;
  return -1;
}

std::atomic<int> g_hotLimitStandard{0};

}  // namespace

int GBufferChannelElementSize(ULONG chan) {
  switch (chan) {
    case BMM_CHAN_Z:
      return 4;
    case BMM_CHAN_MTL_ID:
      return 1;
    case BMM_CHAN_NODE_ID:
      return 2;
    case BMM_CHAN_UV:
      return 8;
    case BMM_CHAN_NORMAL:
      return 4;
    case BMM_CHAN_REALPIX:
      return 4;
    case BMM_CHAN_COVERAGE:
      return 1;
    case BMM_CHAN_BG:
      return 3;
    case BMM_CHAN_NODE_RENDER_ID:
      return 2;
    default:
      return 0;
  }
}

const char* GBufferChannelName(ULONG chan) {
  switch (chan) {
    case BMM_CHAN_Z:
      return "z";
    case BMM_CHAN_MTL_ID:
      return "mtl";
    case BMM_CHAN_NODE_ID:
      return "node";
    case BMM_CHAN_UV:
      return "uv";
    case BMM_CHAN_NORMAL:
      return "normal";
    case BMM_CHAN_REALPIX:
      return "realpix";
    case BMM_CHAN_COVERAGE:
      return "coverage";
    case BMM_CHAN_BG:
      return "bg";
    case BMM_CHAN_NODE_RENDER_ID:
      return "renderid";
    default:
      return "";
  }
}

// ---------------------------------------------------------------------------------------------
// Real pixels: a shared exponent with 8-bit mantissas (value = mantissa / 256 * 2^(e - 128)).

RealPixel MakeRealPixel(float r, float g, float b) {
  RealPixel rp;
  // Negative and NaN channels count as 0, infinite ones as the largest float.
  auto clean = [](float v) {
    return v > 0.0f ? std::min(v, std::numeric_limits<float>::max()) : 0.0f;
  };
  r = clean(r);
  g = clean(g);
  b = clean(b);
  float m = std::max(r, std::max(g, b));
  if (!(m > 1e-32f)) return rp;  // black
  int e;
  std::frexp(m, &e);    // m = f * 2^e, f in [0.5, 1)
  if (e + 128 > 255) {  // beyond the largest exponent: saturate
    rp.r = r == m ? 255 : UBYTE(std::min(255.0f, r / m * 255.0f));
    rp.g = g == m ? 255 : UBYTE(std::min(255.0f, g / m * 255.0f));
    rp.b = b == m ? 255 : UBYTE(std::min(255.0f, b / m * 255.0f));
    rp.e = 255;
    return rp;
  }
  // Mantissas are v / 2^e * 256, exact powers of two, so the largest lies in 128..255.
  const float scale = std::ldexp(256.0f, -e);
  auto q = [&](float v) { return UBYTE(std::min(255.0f, v * scale)); };
  rp.r = q(r);
  rp.g = q(g);
  rp.b = q(b);
  rp.e = UBYTE(e + 128);
  return rp;
}

void ExpandRealPixel(const RealPixel& rp, float& r, float& g, float& b) {
  if (rp.e == 0) {
    r = g = b = 0.0f;
    return;
  }
  float f = std::ldexp(1.0f, int(rp.e) - (128 + 8));
  r = rp.r * f;
  g = rp.g * f;
  b = rp.b * f;
}

// ---------------------------------------------------------------------------------------------
// Compressed normals: three 10-bit fields, x in bits 20..29, y in 10..19, z in 0..9; each field
// q in 0..1022 encodes v = (q - 511) / 511, an odd number of levels so that -1, 0 and 1 are
// exact. The unused field value 1023 reads as 1.

ULONG CompressNormal(Point3 n) {
  auto q = [](float v) {
    if (!(v >= -1.0f)) v = -1.0f;  // also NaN
    if (v > 1.0f) v = 1.0f;
    return ULONG(std::lround(v * 511.0f) + 511);
  };
  return (q(n.x) << 20) | (q(n.y) << 10) | q(n.z);
}

Point3 DeCompressNormal(ULONG n) {
  auto d = [](ULONG q) {
    q &= 1023u;
    return q >= 1022u ? 1.0f : (float(q) - 511.0f) / 511.0f;
  };
  return Point3(d(n >> 20), d(n >> 10), d(n));
}

// ---------------------------------------------------------------------------------------------
// Video colour check. The composite signal of a colour is its luminance plus its chroma
// amplitude; NTSC limits it to 110 % of white, PAL to 133 %.

void SetHotLimitStandard(int standard) { g_hotLimitStandard = standard ? 1 : 0; }
int GetHotLimitStandard() { return g_hotLimitStandard; }

namespace {

// Luminance and the composite signal (luminance plus chroma amplitude) of a colour in 0..1.
double Luminance(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

double Chroma(double r, double g, double b, int standard) {
  const double y = Luminance(r, g, b);
  if (standard == 0) {
    const double i = 0.596 * r - 0.274 * g - 0.322 * b;
    const double q = 0.211 * r - 0.523 * g + 0.312 * b;
    return std::sqrt(i * i + q * q);
  }
  const double u = 0.492 * (b - y), v = 0.877 * (r - y);
  return std::sqrt(u * u + v * v);
}

double Signal(const uint16_t c[3], int standard) {
  const double r = c[0] / 65535.0, g = c[1] / 65535.0, b = c[2] / 65535.0;
  return Luminance(r, g, b) + Chroma(r, g, b, standard);
}

}  // namespace

int HotLimit(uint16_t rgb[3], int method, int standard) {
  const double limit = standard == 0 ? 1.10 : 1.33;
  if (Signal(rgb, standard) <= limit) return 0;
  const double r = rgb[0] / 65535.0, g = rgb[1] / 65535.0, b = rgb[2] / 65535.0;
  const double y = Luminance(r, g, b), c = Chroma(r, g, b, standard);
  auto to16 = [](double v) { return uint16_t(std::clamp(v, 0.0, 1.0) * 65535.0); };
  uint16_t out[3] = {0, 0, 0};
  // Aim at the limit; when rounding to 16 bits leaves the colour a hair above it, aim a little
  // lower, so that the corrected colour always passes the check.
  for (double target = limit; method != 0 && target > 0.0; target -= 2.0 / 65535.0) {
    double nr, ng, nb;
    if (method == 1) {  // scale luminance: the whole colour shrinks until the signal fits
      const double k = target / (y + c);
      nr = r * k;
      ng = g * k;
      nb = b * k;
    } else if (y > target) {  // saturation: even grey is too bright, fall back to luminance
      nr = ng = nb = target;
    } else {  // scale saturation: move towards the grey of the same luminance
      const double k = c > 0 ? (target - y) / c : 0.0;
      nr = y + (r - y) * k;
      ng = y + (g - y) * k;
      nb = y + (b - y) * k;
    }
    out[0] = to16(nr);
    out[1] = to16(ng);
    out[2] = to16(nb);
    if (Signal(out, standard) <= limit) break;
  }
  rgb[0] = out[0];
  rgb[1] = out[1];
  rgb[2] = out[2];
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Bitmap

Bitmap::Bitmap(const BitmapInfo& bi)
    : info_(bi), width_(std::max(0, bi.width)), height_(std::max(0, bi.height)) {
  pixels_.assign(size_t(width_) * size_t(height_), BMM_Color_64());
}

int Bitmap::PutPixels(int x, int y, int n, const BMM_Color_64* px) {
  if (y < 0 || y >= height_ || n <= 0) return 0;
  int x0 = std::max(0, x), x1 = std::min(width_, x + n);
  if (x1 > x0)
    std::memcpy(&pixels_[size_t(y) * size_t(width_) + size_t(x0)], px + (x0 - x),
                size_t(x1 - x0) * sizeof(BMM_Color_64));
  return 1;
}

int Bitmap::GetPixels(int x, int y, int n, BMM_Color_64* px) const {
  if (y < 0 || y >= height_ || n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    int xx = x + i;
    px[i] = (xx >= 0 && xx < width_) ? pixels_[size_t(y) * size_t(width_) + size_t(xx)]
                                     : BMM_Color_64();
  }
  return 1;
}

void Bitmap::Fill(const BMM_Color_64& c) { std::fill(pixels_.begin(), pixels_.end(), c); }

int Bitmap::CopyImage(const Bitmap* from, int operation) {
  if (!from || operation != COPY_IMAGE_CROP) return 0;
  int w = std::min(width_, from->width_), h = std::min(height_, from->height_);
  for (int y = 0; y < h; ++y)
    std::memcpy(&pixels_[size_t(y) * size_t(width_)],
                &from->pixels_[size_t(y) * size_t(from->width_)], size_t(w) * sizeof(BMM_Color_64));
  return 1;
}

ULONG Bitmap::CreateChannels(ULONG mask) {
  const size_t n = size_t(width_) * size_t(height_);
  for (int i = 0; i < GBUFFER_CHANNEL_COUNT; ++i) {
    ULONG bit = 1u << i;
    if ((mask & bit) && !(present_ & bit)) {
      channels_[i].assign(n * size_t(GBufferChannelElementSize(bit)), 0);
      present_ |= bit;
    }
  }
  return present_;
}

void* Bitmap::GetChannel(ULONG chan) {
  int i = ChannelIndex(chan);
  if (i < 0 || !(present_ & chan)) return nullptr;
  return channels_[i].data();
}

const void* Bitmap::GetChannel(ULONG chan) const {
  int i = ChannelIndex(chan);
  if (i < 0 || !(present_ & chan)) return nullptr;
  return channels_[i].data();
}

RenderInfo* Bitmap::AllocRenderInfo() {
  renderInfo_ = std::make_unique<RenderInfo>();
  return renderInfo_.get();
}

void Bitmap::RefreshWindow(const BitmapRect* rect) {
  ++refreshCount_;
  if (onRefresh) {
    BitmapRect r = rect ? *rect : BitmapRect{0, 0, width_ - 1, height_ - 1};
    onRefresh(*this, r);
  }
}

// ---------------------------------------------------------------------------------------------

Bitmap* BitmapManager::Create(const BitmapInfo& bi) {
  if (bi.width <= 0 || bi.height <= 0) return nullptr;
  if (pixelLimit_ && size_t(bi.width) * size_t(bi.height) > pixelLimit_) return nullptr;
  return new Bitmap(bi);
}

Bitmap* BitmapManager::Load(const BitmapInfo& bi, std::string* error) {
  return ReadImage(bi.name, error);
}

BitmapManager* TheManager() {
  static BitmapManager m;
  return &m;
}
