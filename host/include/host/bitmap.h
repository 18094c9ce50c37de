// Bitmaps of the host: 16-bit RGBA images with line reads and writes, gamma and pixel aspect,
// the nine G-buffer channels a render may fill, the projection record a renderer attaches
// (RenderInfo), real pixels, compressed normals and the video colour check (HotLimit).
//
// The host application creates the output bitmap with the channels the user asked for and
// writes it to image files after the render (image_io.h). Renderers write whole lines with
// PutPixels from several threads at once; distinct lines never overlap, so no lock is needed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/geom.h"
#include "host/time.h"

// G-buffer channels: the host's channel bits.
constexpr ULONG BMM_CHAN_NONE = 0;
constexpr ULONG BMM_CHAN_Z = 1u << 0;               // float: camera-space z of the hit
constexpr ULONG BMM_CHAN_MTL_ID = 1u << 1;          // byte: material effects id
constexpr ULONG BMM_CHAN_NODE_ID = 1u << 2;         // 16 bits: node G-buffer id
constexpr ULONG BMM_CHAN_UV = 1u << 3;              // two floats: U, V
constexpr ULONG BMM_CHAN_NORMAL = 1u << 4;          // 32 bits: compressed normal
constexpr ULONG BMM_CHAN_REALPIX = 1u << 5;         // 32 bits: RealPixel
constexpr ULONG BMM_CHAN_COVERAGE = 1u << 6;        // byte: pixel coverage 0..255
constexpr ULONG BMM_CHAN_BG = 1u << 7;              // 3 bytes: background colour
constexpr ULONG BMM_CHAN_NODE_RENDER_ID = 1u << 8;  // 16 bits: render id of the node
constexpr int GBUFFER_CHANNEL_COUNT = 9;

// Element size in bytes of a channel bit.
int GBufferChannelElementSize(ULONG chan);
// Short name of a channel bit ("z", "mtl", "node", "uv", "normal", "realpix", "coverage",
// "bg", "renderid").
const char* GBufferChannelName(ULONG chan);

// A high-dynamic-range pixel: shared-exponent red, green, blue.
struct RealPixel {
  UBYTE r = 0, g = 0, b = 0, e = 0;
};
static_assert(sizeof(RealPixel) == 4);
RealPixel MakeRealPixel(float r, float g, float b);
void ExpandRealPixel(const RealPixel& rp, float& r, float& g, float& b);

// A normal in 32 bits: 10 bits per axis (x in bits 20..29, y in 10..19, z in 0..9), each axis
// quantised to 1023 levels over -1..1 so that -1, 0 and 1 survive exactly; components outside
// -1..1 are clamped.
ULONG CompressNormal(Point3 n);
Point3 DeCompressNormal(ULONG n);

// The 3-byte background colour of the background channel.
struct Color24 {
  UBYTE r = 0, g = 0, b = 0;
};
static_assert(sizeof(Color24) == 3);

// Video colour check: limits the composite signal of a 16-bit colour (r, g, b in 0..65535) for
// NTSC (standard 0) or PAL (1). method 0 makes a hot pixel black, 1 scales its luminance, 2 its
// saturation. Returns 1 when the colour was changed.
int HotLimit(uint16_t rgb[3], int method, int standard);
// The standard HotLimit uses when none is given (the job's NTSC/PAL choice).
void SetHotLimitStandard(int standard);
int GetHotLimitStandard();
inline int HotLimit(uint16_t rgb[3], int method) {
  return HotLimit(rgb, method, GetHotLimitStandard());
}

// The projection record a renderer attaches to its output bitmap.
struct RenderInfo {
  int projType = 0;      // 0 perspective, 1 parallel
  float kx = 0, ky = 0;  // projection scales
  float xc = 0, yc = 0;  // screen centre
  BOOL fieldRender = 0;
  BOOL fieldOdd = 0;
  TimeValue renderTime[2] = {0, 0};
  Matrix3 worldToCam[2];
  Matrix3 camToWorld[2];
};

// Bitmap types (every type is kept as 16-bit RGBA in memory here) and creation flags.
constexpr int BMM_TRUE_32 = 6;    // 8 bits per channel
constexpr int BMM_TRUE_64 = 7;    // 16 bits per channel
constexpr int BMM_FLAG_TEMP = 2;  // a working bitmap that is never shown or saved

// Operations of Bitmap::CopyImage.
constexpr int COPY_IMAGE_CROP = 0;  // pixel for pixel where both overlap

struct BitmapInfo {
  std::string name;  // file name (empty for a bitmap made in memory)
  std::string device;
  int width = 0, height = 0;
  float aspect = 1.0f;  // pixel aspect
  float gamma = 1.0f;
  int type = BMM_TRUE_64;
  int flags = 0;
};

struct BitmapRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class Bitmap {
 public:
  explicit Bitmap(const BitmapInfo& bi);
  virtual ~Bitmap() = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  float Aspect() const { return info_.aspect; }
  float Gamma() const { return info_.gamma; }
  void SetGamma(float g) { info_.gamma = g; }
  const BitmapInfo& Info() const { return info_; }

  // Writes n pixels of line y from column x; pixels outside the bitmap are dropped. Returns 1
  // when the line lies inside the bitmap. Safe from several threads for different lines.
  int PutPixels(int x, int y, int n, const BMM_Color_64* px);
  // Reads n pixels of line y from column x; 0 when the line lies outside.
  int GetPixels(int x, int y, int n, BMM_Color_64* px) const;
  // Whole-image access, row-major, top line first.
  const std::vector<BMM_Color_64>& Pixels() const { return pixels_; }
  std::vector<BMM_Color_64>& Pixels() { return pixels_; }
  void Fill(const BMM_Color_64& c);
  // Copies from into this bitmap (operation 0: pixel for pixel where both overlap).
  int CopyImage(const Bitmap* from, int operation = 0);

  // G-buffer channels. ChannelsRequired is the mask the host wants filled; CreateChannels
  // allocates the arrays (width x height elements each). GetChannel answers null for a channel
  // that does not exist.
  ULONG ChannelsRequired() const { return required_; }
  void SetChannelsRequired(ULONG mask) { required_ = mask; }
  ULONG CreateChannels(ULONG mask);
  ULONG ChannelsPresent() const { return present_; }
  void* GetChannel(ULONG chan);
  const void* GetChannel(ULONG chan) const;

  // The renderer's projection record.
  RenderInfo* AllocRenderInfo();
  RenderInfo* GetRenderInfo() { return renderInfo_.get(); }
  const RenderInfo* GetRenderInfo() const { return renderInfo_.get(); }

  // Window refresh: the rectangle last asked for and the number of refreshes. A viewer may hook
  // the refresh to show the image while it renders.
  void RefreshWindow(const BitmapRect* rect = nullptr);
  int RefreshCount() const { return refreshCount_; }
  std::function<void(const Bitmap&, const BitmapRect&)> onRefresh;

  // Closes the bitmap (deletes it).
  void DeleteThis() { delete this; }

 private:
  BitmapInfo info_;
  int width_, height_;
  std::vector<BMM_Color_64> pixels_;
  ULONG required_ = 0;
  ULONG present_ = 0;
  std::vector<uint8_t> channels_[GBUFFER_CHANNEL_COUNT];
  std::unique_ptr<RenderInfo> renderInfo_;
  int refreshCount_ = 0;
};

// Creates bitmaps in memory and loads image files (PNG, JPEG, OpenEXR).
class BitmapManager {
 public:
  // A new bitmap of the info's size, cleared to (0, 0, 0, 0); null for a size of 0 or less, or
  // when it would hold more pixels than the manager's limit.
  Bitmap* Create(const BitmapInfo& bi);
  // The largest bitmap Create makes, in pixels (0: no limit). A host short of memory refuses
  // bitmaps; tests set a limit to see what a plug-in does then.
  void SetPixelLimit(size_t pixels) { pixelLimit_ = pixels; }
  size_t PixelLimit() const { return pixelLimit_; }
  // Loads bi.name; null (and an error text) when the file is missing or unreadable.
  Bitmap* Load(const BitmapInfo& bi, std::string* error = nullptr);

 private:
  size_t pixelLimit_ = 0;
};
BitmapManager* TheManager();
