#include "host/image_io.h"

#include <png.h>
#include <unistd.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <Imath/half.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_WARNINGS
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace {

// Largest image the readers accept.
constexpr int64_t kMaxImageSide = 1 << 16;
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;

void SetError(std::string* error, const std::string& msg) {
  if (error) *error = msg;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Extension(const std::string& path) { return Lower(fs::path(path).extension().string()); }

// A temporary name beside path, unique per process and call (frames may be written from
// several threads).
std::string TempNameFor(const std::string& path) {
  static std::atomic<int> counter{0};
  fs::path p(path);
  std::string name(".");
  name.append(p.filename().string());
  name.append(".tmp");
  name.append(std::to_string(getpid()));
  name.append("_");
  name.append(std::to_string(++counter));
  return (p.parent_path() / name).string();
}

bool RenameInto(const std::string& tmp, const std::string& path, std::string* error) {
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    SetError(error, "cannot rename into " + path + ": " + ec.message());
    return false;
  }
  return true;
}

uint16_t To16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return uint16_t(v * 65535.0f + 0.5f);
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string tmp = TempNameFor(path);
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) {
      SetError(error, "cannot create " + tmp);
      return false;
    }
    f.write(static_cast<const char*>(data), std::streamsize(size));
    f.flush();
    if (!f) {
      f.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      SetError(error, "cannot write " + path);
      return false;
    }
  }
  return RenameInto(tmp, path, error);
}

// ---------------------------------------------------------------------------------------------
// PNG

namespace {

void PngWriteToVector(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}
void PngFlush(png_structp) {}
void PngError(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg;
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePNG(const Bitmap& bm, const std::string& path, PngDepth depth, std::string* error, bool alpha) {
  const int w = bm.Width(), h = bm.Height();
  if (w <= 0 || h <= 0) {
    SetError(error, "cannot write an empty image to " + path);
    return false;
  }
  std::string pngError;
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, PngError, PngWarning);
  if (!png) {
    SetError(error, "out of memory writing " + path);
    return false;
  }
  png_infop info = png_create_info_struct(png);
  const bool sixteen = depth == PngDepth::Bits16;
  const size_t channels = alpha ? 4 : 3;
  std::vector<uint8_t> row(size_t(w) * channels * (sixteen ? 2 : 1));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    SetError(error, "cannot encode " + path + ": " + pngError);
    return false;
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), sixteen ? 16 : 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text;
  char key[] = "Software";
  char value[] = "Veltra";
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  text.text = value;
  text.text_length = std::strlen(value);
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  for (int y = 0; y < h; ++y) {
    const BMM_Color_64* src = &px[size_t(y) * size_t(w)];
    if (sixteen) {
      for (int x = 0; x < w; ++x) {
        const uint16_t c[4] = {src[x].r, src[x].g, src[x].b, src[x].a};
        for (size_t k = 0; k < channels; ++k) {
          row[(size_t(x) * channels + k) * 2] = uint8_t(c[k] >> 8);
          row[(size_t(x) * channels + k) * 2 + 1] = uint8_t(c[k] & 0xff);
        }
      }
    } else {
      for (int x = 0; x < w; ++x) {
        const uint16_t c[4] = {src[x].r, src[x].g, src[x].b, src[x].a};
        for (size_t k = 0; k < channels; ++k)
          row[size_t(x) * channels + k] = uint8_t((c[k] * 255u + 32767u) / 65535u);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return WriteFileAtomic(path, out.data(), out.size(), error);
}

// ---------------------------------------------------------------------------------------------
// OpenEXR

namespace {

struct ExrLayout {
  // Float planes of the G-buffer channels, kept alive while the file is written.
  std::vector<std::vector<float>> planes;
  std::vector<std::vector<uint32_t>> uplanes;
};

}  // namespace

bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, std::string* error) {
  const int w = bm.Width(), h = bm.Height();
  if (w <= 0 || h <= 0) {
    SetError(error, "cannot write an empty image to " + path);
    return false;
  }
  const size_t n = size_t(w) * size_t(h);
  const Imf::PixelType ctype = pixel == ExrPixel::Half ? Imf::HALF : Imf::FLOAT;
  Imf::Header header(w, h);
  header.pixelAspectRatio() = bm.Aspect() > 0 ? bm.Aspect() : 1.0f;
  Imf::FrameBuffer fb;
  // Colour: linear float from the 16-bit channels.
  std::vector<half> hrgba;
  std::vector<float> frgba;
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  const char* names[4] = {"R", "G", "B", "A"};
  if (pixel == ExrPixel::Half) {
    hrgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      hrgba[i * 4 + 0] = half(px[i].r / 65535.0f);
      hrgba[i * 4 + 1] = half(px[i].g / 65535.0f);
      hrgba[i * 4 + 2] = half(px[i].b / 65535.0f);
      hrgba[i * 4 + 3] = half(px[i].a / 65535.0f);
    }
    for (int k = 0; k < 4; ++k) {
      header.channels().insert(names[k], Imf::Channel(ctype));
      fb.insert(names[k], Imf::Slice(ctype, reinterpret_cast<char*>(&hrgba[size_t(k)]),
                                     sizeof(half) * 4, sizeof(half) * 4 * size_t(w)));
    }
  } else {
    frgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      frgba[i * 4 + 0] = px[i].r / 65535.0f;
      frgba[i * 4 + 1] = px[i].g / 65535.0f;
      frgba[i * 4 + 2] = px[i].b / 65535.0f;
      frgba[i * 4 + 3] = px[i].a / 65535.0f;
    }
    for (int k = 0; k < 4; ++k) {
      header.channels().insert(names[k], Imf::Channel(ctype));
      fb.insert(names[k], Imf::Slice(ctype, reinterpret_cast<char*>(&frgba[size_t(k)]),
                                     sizeof(float) * 4, sizeof(float) * 4 * size_t(w)));
    }
  }

  ExrLayout lay;
  auto addFloat = [&](const char* name, std::vector<float> plane) {
    lay.planes.push_back(std::move(plane));
    header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(lay.planes.back().data()),
                               sizeof(float), sizeof(float) * size_t(w)));
  };
  auto addUint = [&](const char* name, std::vector<uint32_t> plane) {
    lay.uplanes.push_back(std::move(plane));
    header.channels().insert(name, Imf::Channel(Imf::UINT));
    fb.insert(name, Imf::Slice(Imf::UINT, reinterpret_cast<char*>(lay.uplanes.back().data()),
                               sizeof(uint32_t), sizeof(uint32_t) * size_t(w)));
  };
  lay.planes.reserve(16);
  lay.uplanes.reserve(4);

  if (auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z))) addFloat("Z", std::vector<float>(z, z + n));
  if (auto* m = static_cast<const UBYTE*>(bm.GetChannel(BMM_CHAN_MTL_ID)))
    addUint("MaterialID", std::vector<uint32_t>(m, m + n));
  if (auto* m = static_cast<const uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID)))
    addUint("NodeID", std::vector<uint32_t>(m, m + n));
  if (auto* uv = static_cast<const float*>(bm.GetChannel(BMM_CHAN_UV))) {
    std::vector<float> u(n), v(n);
    for (size_t i = 0; i < n; ++i) {
      u[i] = uv[i * 2];
      v[i] = uv[i * 2 + 1];
    }
    addFloat("UV.U", std::move(u));
    addFloat("UV.V", std::move(v));
  }
  if (auto* nm = static_cast<const ULONG*>(bm.GetChannel(BMM_CHAN_NORMAL))) {
    std::vector<float> x(n), y(n), z(n);
    for (size_t i = 0; i < n; ++i) {
      Point3 d = DeCompressNormal(nm[i]);
      x[i] = d.x;
      y[i] = d.y;
      z[i] = d.z;
    }
    addFloat("N.X", std::move(x));
    addFloat("N.Y", std::move(y));
    addFloat("N.Z", std::move(z));
  }
  if (auto* rp = static_cast<const RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX))) {
    std::vector<float> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) ExpandRealPixel(rp[i], r[i], g[i], b[i]);
    addFloat("RealPixel.R", std::move(r));
    addFloat("RealPixel.G", std::move(g));
    addFloat("RealPixel.B", std::move(b));
  }
  if (auto* c = static_cast<const UBYTE*>(bm.GetChannel(BMM_CHAN_COVERAGE))) {
    std::vector<float> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = c[i] / 255.0f;
    addFloat("Coverage", std::move(f));
  }
  if (auto* bg = static_cast<const Color24*>(bm.GetChannel(BMM_CHAN_BG))) {
    std::vector<float> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      r[i] = bg[i].r / 255.0f;
      g[i] = bg[i].g / 255.0f;
      b[i] = bg[i].b / 255.0f;
    }
    addFloat("Background.R", std::move(r));
    addFloat("Background.G", std::move(g));
    addFloat("Background.B", std::move(b));
  }
  if (auto* m = static_cast<const uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID)))
    addUint("RenderID", std::vector<uint32_t>(m, m + n));

  std::string tmp = TempNameFor(path);
  try {
    Imf::OutputFile file(tmp.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(tmp, ec);
    SetError(error, "cannot write " + path + ": " + e.what());
    return false;
  }
  return RenameInto(tmp, path, error);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

bool ReadExr(const std::string& path, Bitmap** outBm, int* ow, int* oh, std::vector<float>* rgba,
             std::string* error) {
  try {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    const int64_t w64 = int64_t(dw.max.x) - dw.min.x + 1, h64 = int64_t(dw.max.y) - dw.min.y + 1;
    if (w64 <= 0 || h64 <= 0) {
      SetError(error, path + ": empty data window");
      return false;
    }
    // A damaged header must not make us allocate without bound.
    if (w64 > kMaxImageSide || h64 > kMaxImageSide || w64 * h64 > kMaxImagePixels) {
      SetError(error, path + ": image of " + std::to_string(w64) + "x" + std::to_string(h64) +
                          " pixels is too large");
      return false;
    }
    const int w = int(w64), h = int(h64);
    const size_t n = size_t(w) * size_t(h);
    // Slices address pixel (x, y) at base + x * xStride + y * yStride, with x and y in the data
    // window; shift the base so that the window's first pixel lands on element 0.
    const std::ptrdiff_t origin = std::ptrdiff_t(dw.min.x) + std::ptrdiff_t(dw.min.y) * w;
    const Imf::ChannelList& ch = file.header().channels();
    std::vector<float> planes[4];
    Imf::FrameBuffer fb;
    const char* names[4] = {"R", "G", "B", "A"};
    const float fill[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // A grey-only file: its Y channel feeds R, G and B.
    const bool grey = !ch.findChannel("R") && ch.findChannel("Y");
    for (int k = 0; k < 4; ++k) {
      planes[k].assign(n, fill[k]);
      if (grey && (k == 1 || k == 2)) continue;
      const char* src = (grey && k == 0) ? "Y" : names[k];
      char* base = reinterpret_cast<char*>(planes[k].data()) - origin * std::ptrdiff_t(sizeof(float));
      fb.insert(src, Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * size_t(w), 1, 1, fill[k]));
    }
    // G-buffer planes, read when present.
    struct GPlane {
      const char* name;
      Imf::PixelType type;
      std::vector<float> f;
      std::vector<uint32_t> u;
    };
    std::vector<GPlane> g;
    const char* fnames[] = {"Z", "UV.U", "UV.V", "N.X", "N.Y", "N.Z", "RealPixel.R", "RealPixel.G",
                            "RealPixel.B", "Coverage", "Background.R", "Background.G", "Background.B"};
    const char* unames[] = {"MaterialID", "NodeID", "RenderID"};
    g.reserve(16);
    if (outBm) {
      for (const char* nm : fnames)
        if (ch.findChannel(nm)) g.push_back(GPlane{nm, Imf::FLOAT, std::vector<float>(n), {}});
      for (const char* nm : unames)
        if (ch.findChannel(nm)) g.push_back(GPlane{nm, Imf::UINT, {}, std::vector<uint32_t>(n)});
      for (GPlane& p : g) {
        size_t es = p.type == Imf::FLOAT ? sizeof(float) : sizeof(uint32_t);
        char* data = p.type == Imf::FLOAT ? reinterpret_cast<char*>(p.f.data()) : reinterpret_cast<char*>(p.u.data());
        char* base = data - origin * std::ptrdiff_t(es);
        fb.insert(p.name, Imf::Slice(p.type, base, es, es * size_t(w)));
      }
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    if (grey) planes[1] = planes[2] = planes[0];
    if (rgba) {
      rgba->resize(n * 4);
      for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) (*rgba)[i * 4 + size_t(k)] = planes[k][i];
      *ow = w;
      *oh = h;
    }
    if (outBm) {
      BitmapInfo bi;
      bi.name = path;
      bi.width = w;
      bi.height = h;
      bi.aspect = file.header().pixelAspectRatio();
      auto* bm = new Bitmap(bi);
      std::vector<BMM_Color_64>& px = bm->Pixels();
      for (size_t i = 0; i < n; ++i)
        px[i] = BMM_Color_64(To16(planes[0][i]), To16(planes[1][i]), To16(planes[2][i]), To16(planes[3][i]));
      auto find = [&](const char* nm) -> GPlane* {
        for (GPlane& p : g)
          if (std::strcmp(p.name, nm) == 0) return &p;
        return nullptr;
      };
      if (GPlane* p = find("Z")) {
        bm->CreateChannels(BMM_CHAN_Z);
        std::memcpy(bm->GetChannel(BMM_CHAN_Z), p->f.data(), n * sizeof(float));
      }
      if (GPlane* p = find("MaterialID")) {
        bm->CreateChannels(BMM_CHAN_MTL_ID);
        auto* d = static_cast<UBYTE*>(bm->GetChannel(BMM_CHAN_MTL_ID));
        for (size_t i = 0; i < n; ++i) d[i] = UBYTE(p->u[i]);
      }
      if (GPlane* p = find("NodeID")) {
        bm->CreateChannels(BMM_CHAN_NODE_ID);
        auto* d = static_cast<uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_ID));
        for (size_t i = 0; i < n; ++i) d[i] = uint16_t(p->u[i]);
      }
      GPlane* pu = find("UV.U");
      GPlane* pv = find("UV.V");
      if (pu && pv) {
        bm->CreateChannels(BMM_CHAN_UV);
        auto* d = static_cast<float*>(bm->GetChannel(BMM_CHAN_UV));
        for (size_t i = 0; i < n; ++i) {
          d[i * 2] = pu->f[i];
          d[i * 2 + 1] = pv->f[i];
        }
      }
      GPlane *nx = find("N.X"), *ny = find("N.Y"), *nz = find("N.Z");
      if (nx && ny && nz) {
        bm->CreateChannels(BMM_CHAN_NORMAL);
        auto* d = static_cast<ULONG*>(bm->GetChannel(BMM_CHAN_NORMAL));
        for (size_t i = 0; i < n; ++i) d[i] = CompressNormal(Point3(nx->f[i], ny->f[i], nz->f[i]));
      }
      GPlane *rr = find("RealPixel.R"), *rg = find("RealPixel.G"), *rb = find("RealPixel.B");
      if (rr && rg && rb) {
        bm->CreateChannels(BMM_CHAN_REALPIX);
        auto* d = static_cast<RealPixel*>(bm->GetChannel(BMM_CHAN_REALPIX));
        for (size_t i = 0; i < n; ++i) d[i] = MakeRealPixel(rr->f[i], rg->f[i], rb->f[i]);
      }
      if (GPlane* p = find("Coverage")) {
        bm->CreateChannels(BMM_CHAN_COVERAGE);
        auto* d = static_cast<UBYTE*>(bm->GetChannel(BMM_CHAN_COVERAGE));
        for (size_t i = 0; i < n; ++i) d[i] = UBYTE(std::lround(std::clamp(p->f[i], 0.0f, 1.0f) * 255.0f));
      }
      GPlane *br = find("Background.R"), *bgp = find("Background.G"), *bb = find("Background.B");
      if (br && bgp && bb) {
        bm->CreateChannels(BMM_CHAN_BG);
        auto* d = static_cast<Color24*>(bm->GetChannel(BMM_CHAN_BG));
        auto b8 = [](float v) { return UBYTE(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        for (size_t i = 0; i < n; ++i) d[i] = Color24{b8(br->f[i]), b8(bgp->f[i]), b8(bb->f[i])};
      }
      if (GPlane* p = find("RenderID")) {
        bm->CreateChannels(BMM_CHAN_NODE_RENDER_ID);
        auto* d = static_cast<uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_RENDER_ID));
        for (size_t i = 0; i < n; ++i) d[i] = uint16_t(p->u[i]);
      }
      *outBm = bm;
    }
    return true;
  } catch (const std::exception& e) {
    SetError(error, path + ": " + e.what());
    return false;
  }
}

// Checks the size a PNG, JPEG or HDR file announces before it is decoded.
bool StbSizeOk(const std::string& path, std::string* error) {
  int w = 0, h = 0, comp = 0;
  if (!stbi_info(path.c_str(), &w, &h, &comp)) {
    SetError(error, path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unreadable image"));
    return false;
  }
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide ||
      int64_t(w) * h > kMaxImagePixels) {
    SetError(error, path + ": image of " + std::to_string(w) + "x" + std::to_string(h) +
                        " pixels is too large");
    return false;
  }
  return true;
}

}  // namespace

Bitmap* ReadImage(const std::string& path, std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    SetError(error, path + ": no such file");
    return nullptr;
  }
  if (Extension(path) == ".exr") {
    Bitmap* bm = nullptr;
    if (!ReadExr(path, &bm, nullptr, nullptr, nullptr, error)) return nullptr;
    return bm;
  }
  if (!StbSizeOk(path, error)) return nullptr;
  int w = 0, h = 0, comp = 0;
  stbi_us* data = stbi_load_16(path.c_str(), &w, &h, &comp, 4);
  if (!data) {
    SetError(error, path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unreadable image"));
    return nullptr;
  }
  BitmapInfo bi;
  bi.name = path;
  bi.width = w;
  bi.height = h;
  auto* bm = new Bitmap(bi);
  std::vector<BMM_Color_64>& px = bm->Pixels();
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    px[i] = BMM_Color_64(data[i * 4], data[i * 4 + 1], data[i * 4 + 2], data[i * 4 + 3]);
  stbi_image_free(data);
  return bm;
}

bool ReadImageFloat(const std::string& path, int& width, int& height, std::vector<float>& rgba,
                    std::string* error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    SetError(error, path + ": no such file");
    return false;
  }
  if (Extension(path) == ".exr") return ReadExr(path, nullptr, &width, &height, &rgba, error);
  if (Extension(path) == ".hdr") {
    if (!StbSizeOk(path, error)) return false;
    int comp = 0;
    float* data = stbi_loadf(path.c_str(), &width, &height, &comp, 4);
    if (!data) {
      SetError(error, path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unreadable image"));
      return false;
    }
    rgba.assign(data, data + size_t(width) * size_t(height) * 4);
    stbi_image_free(data);
    return true;
  }
  Bitmap* bm = ReadImage(path, error);
  if (!bm) return false;
  width = bm->Width();
  height = bm->Height();
  rgba.resize(size_t(width) * size_t(height) * 4);
  const std::vector<BMM_Color_64>& px = bm->Pixels();
  for (size_t i = 0; i < px.size(); ++i) {
    rgba[i * 4 + 0] = px[i].r / 65535.0f;
    rgba[i * 4 + 1] = px[i].g / 65535.0f;
    rgba[i * 4 + 2] = px[i].b / 65535.0f;
    rgba[i * 4 + 3] = px[i].a / 65535.0f;
  }
  delete bm;
  return true;
}
