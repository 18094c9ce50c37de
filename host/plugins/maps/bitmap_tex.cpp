// The bitmap map: an image file (PNG, JPEG, OpenEXR) looked up with mip-mapped filtering over
// the shading point's footprint, or bilinearly when filtering is off.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "host/chunks.h"
#include "host/image_io.h"
#include "map_util.h"

using namespace veltra;
namespace fs = std::filesystem;

// Premultiplied linear RGBA, one level per halving of the size down to 1 x 1.
struct BitmapTex::Image {
  struct Level {
    int w = 0, h = 0;
    std::vector<float> px;
    const float* At(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
  };
  std::vector<Level> levels;
};

namespace {

using Image = BitmapTex::Image;

// The next level: each texel the average of the (up to) 2 x 2 texels above it.
Image::Level Halve(const Image::Level& a) {
  Image::Level b;
  b.w = std::max(1, a.w / 2);
  b.h = std::max(1, a.h / 2);
  b.px.resize(size_t(b.w) * size_t(b.h) * 4);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      int x0 = std::min(2 * x, a.w - 1), x1 = std::min(2 * x + 1, a.w - 1);
      int y0 = std::min(2 * y, a.h - 1), y1 = std::min(2 * y + 1, a.h - 1);
      float* out = &b.px[(size_t(y) * size_t(b.w) + size_t(x)) * 4];
      for (int c = 0; c < 4; ++c)
        out[c] = 0.25f * (a.At(x0, y0)[c] + a.At(x1, y0)[c] + a.At(x0, y1)[c] + a.At(x1, y1)[c]);
    }
  return b;
}

int Wrap(int i, int n) {
  i %= n;
  return i < 0 ? i + n : i;
}

// Bilinear lookup of one level; v = 1 is the image's top line.
AColor Bilinear(const Image::Level& l, float u, float v, bool tile) {
  float x = u * float(l.w) - 0.5f, y = (1.0f - v) * float(l.h) - 0.5f;
  float fx = std::floor(x), fy = std::floor(y);
  float tx = x - fx, ty = y - fy;
  int x0 = int(fx), y0 = int(fy), x1 = x0 + 1, y1 = y0 + 1;
  if (tile) {
    x0 = Wrap(x0, l.w), x1 = Wrap(x1, l.w), y0 = Wrap(y0, l.h), y1 = Wrap(y1, l.h);
  } else {
    x0 = std::clamp(x0, 0, l.w - 1), x1 = std::clamp(x1, 0, l.w - 1);
    y0 = std::clamp(y0, 0, l.h - 1), y1 = std::clamp(y1, 0, l.h - 1);
  }
  const float *a = l.At(x0, y0), *b = l.At(x1, y0), *c = l.At(x0, y1), *d = l.At(x1, y1);
  float out[4];
  for (int k = 0; k < 4; ++k)
    out[k] = (a[k] * (1 - tx) + b[k] * tx) * (1 - ty) + (c[k] * (1 - tx) + d[k] * tx) * ty;
  return AColor(out[0], out[1], out[2], out[3]);
}

AColor LookupImage(const Image& img, float u, float v, float du, float dv, bool tile) {
  if (!tile && (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f)) return AColor(0, 0, 0, 0);
  if (!std::isfinite(u) || !std::isfinite(v)) return AColor(0, 0, 0, 0);
  if (tile) u -= std::floor(u), v -= std::floor(v);
  const Image::Level& top = img.levels[0];
  // The footprint in texels of the full image picks the level (and blends two).
  float texels = std::max(std::fabs(du) * float(top.w), std::fabs(dv) * float(top.h));
  if (!(texels > 1.0f) || img.levels.size() == 1) return Bilinear(top, u, v, tile);
  float lod = std::min(std::log2(texels), float(img.levels.size() - 1));
  int l0 = int(lod);
  float t = lod - float(l0);
  AColor a = Bilinear(img.levels[size_t(l0)], u, v, tile);
  if (l0 + 1 >= int(img.levels.size()) || t == 0.0f) return a;
  AColor b = Bilinear(img.levels[size_t(l0) + 1], u, v, tile);
  return a * (1.0f - t) + b * t;
}

// The part of a scene's file name after its last directory separator (either kind: scenes
// written on another system keep theirs).
std::string BaseName(const std::string& name) {
  size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

BitmapTex::BitmapTex() = default;
BitmapTex::~BitmapTex() = default;

std::string BitmapTex::Resolve() const {
  if (fileName.empty()) return std::string();
  if (IsFile(fileName)) return fileName;
  const std::string base = BaseName(fileName);
  for (const std::string& dir : searchPaths) {
    fs::path p = fs::path(dir) / fileName;
    if (IsFile(p)) return p.string();
    p = fs::path(dir) / base;
    if (IsFile(p)) return p.string();
  }
  return std::string();
}

const BitmapTex::Image* BitmapTex::EnsureLoaded() const {
  // After the first load the image only changes in LoadMapFiles, which runs between renders.
  if (tried_.load(std::memory_order_acquire)) return image_.get();
  std::lock_guard<std::mutex> lock(loadLock_);
  if (!tried_.load(std::memory_order_relaxed)) const_cast<BitmapTex*>(this)->LoadMapFilesLocked();
  return image_.get();
}

void BitmapTex::LoadMapFilesLocked() {
  loadedName_ = fileName;
  image_.reset();
  loadError_.clear();
  resolvedPath = Resolve();
  if (!fileName.empty()) {
    if (resolvedPath.empty()) {
      loadError_ = fileName + ": file not found";
    } else {
      int w = 0, h = 0;
      std::vector<float> rgba;
      std::string error;
      if (!ReadImageFloat(resolvedPath, w, h, rgba, &error) || w <= 0 || h <= 0) {
        loadError_ = error.empty() ? resolvedPath + ": unreadable image" : error;
      } else {
        // Files with straight alpha (all but OpenEXR) are premultiplied here, so that a map's
        // colour can be laid over a material's colour as c (1 - a) + map.
        std::string ext = fs::path(resolvedPath).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext != ".exr")
          for (size_t i = 0; i < rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c) rgba[i + size_t(c)] *= rgba[i + 3];
        auto img = std::make_shared<Image>();
        img->levels.push_back(Image::Level{w, h, std::move(rgba)});
        while (img->levels.back().w > 1 || img->levels.back().h > 1)
          img->levels.push_back(Halve(img->levels.back()));
        image_ = std::move(img);
      }
    }
    if (!loadError_.empty()) DebugPrint("Bitmap map: %s\n", loadError_.c_str());
  }
  tried_.store(true, std::memory_order_release);
}

int BitmapTex::LoadMapFiles(TimeValue t) {
  std::lock_guard<std::mutex> lock(loadLock_);
  if (!tried_.load(std::memory_order_relaxed) || loadedName_ != fileName) LoadMapFilesLocked();
  return 1;
}

bool BitmapTex::Loaded() const { return EnsureLoaded() != nullptr; }

std::string BitmapTex::LoadError() const {
  EnsureLoaded();
  std::lock_guard<std::mutex> lock(loadLock_);
  return loadError_;
}

int BitmapTex::Width() const {
  const Image* img = EnsureLoaded();
  return img ? img->levels[0].w : 0;
}

int BitmapTex::Height() const {
  const Image* img = EnsureLoaded();
  return img ? img->levels[0].h : 0;
}

AColor BitmapTex::Lookup(float u, float v, float du, float dv) const {
  const Image* img = EnsureLoaded();
  if (!img) return fileName.empty() ? AColor(0, 0, 0, 0) : MISSING_MAP_COLOR;
  return LookupImage(*img, u, v, du, dv, tile);
}

AColor BitmapTex::EvalColor(ShadeContext& sc) {
  if (fileName.empty()) return AColor(0, 0, 0, 0);
  const Image* img = EnsureLoaded();
  if (!img) return MISSING_MAP_COLOR;
  Point3 d;
  Point3 p = uv.Eval(sc, &d);
  const bool filter = filtering && sc.filterMaps;
  return LookupImage(*img, p.x, p.y, filter ? d.x : 0.0f, filter ? d.y : 0.0f, tile);
}

float BitmapTex::MonoAt(float u, float v, float du, float dv) const {
  AColor c = Lookup(u, v, du, dv);
  return (c.r + c.g + c.b) * (1.0f / 3.0f);
}

Point3 BitmapTex::EvalNormalPerturb(ShadeContext& sc) {
  const Image* img = EnsureLoaded();
  if (!img) return Point3(0, 0, 0);
  Point3 d;
  Point3 p = uv.Eval(sc, &d);
  // Differences over the footprint, at least one texel.
  const float du = std::max(d.x, 1.0f / float(img->levels[0].w));
  const float dv = std::max(d.y, 1.0f / float(img->levels[0].h));
  const bool filter = filtering && sc.filterMaps;
  return BumpFromUV(sc, uv, p, du, dv,
                    [&](float u, float v) {
                      return MonoAt(u, v, filter ? du : 0.0f, filter ? dv : 0.0f);
                    }) *
         bumpScale;
}

ULONG BitmapTex::Requirements(int subMtlNum) { return uv.Requirements(); }

void BitmapTex::EnumAuxFiles(NameEnumCallback& nameEnum, DWORD flags) {
  if (fileName.empty()) return;
  if (flags & FILE_ENUM_MISSING_ONLY) {
    // A file that cannot be read is as missing as one that is not there: try it now.
    LoadMapFiles(0);
    if (Loaded()) return;
  }
  nameEnum.RecordName(fileName.c_str());
}

ReferenceTarget* BitmapTex::Clone() {
  auto* m = new BitmapTex();
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  m->fileName = fileName;
  m->searchPaths = searchPaths;
  m->uv = uv;
  m->filtering = filtering;
  m->tile = tile;
  m->bumpScale = bumpScale;
  return m;
}

namespace {
std::vector<chunks::Field> Fields(BitmapTex& b) {
  return {chunks::StringField(0x0100, b.fileName), chunks::BoolField(0x0101, b.filtering),
          chunks::BoolField(0x0102, b.tile), chunks::FloatField(0x0103, b.bumpScale)};
}
}  // namespace

int BitmapTex::Save(ISave* s) {
  SaveMapBase(s, *this);
  SaveUVGen(s, uv);
  chunks::PutFields(s, Fields(*this));
  return IO_OK;
}

int BitmapTex::Load(ILoad* l) { return LoadMap(l, *this, uv, Fields(*this)); }
