// Writing bitmaps to PNG and OpenEXR files (image_io.h).
#include "host/image_io.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

void SetError(std::string* error, const std::string& msg) {
  if (error) *error = msg;
}

// The host's "nothing hit" depths: -1e30 where a line was rendered and nothing met, 1e30 where
// no line was written (the channel's initial value); both are empty in the file.
constexpr float kHostEmptyDepth = 1e30f;

// The exponent that turns the bitmap's values into the file's: the bitmap holds linear^g (g =
// its gamma); the file wants linear^(1 / display).
float EncodeExponent(const Bitmap& bm, float displayGamma) {
  const float g = bm.Gamma() > 0.0f ? bm.Gamma() : 1.0f;
  if (!(displayGamma > 0.0f)) return 1.0f;
  return 1.0f / (g * displayGamma);
}

// 16-bit value -> the file's 8- or 16-bit value through exponent p.
std::vector<uint16_t> EncodeTable(float p, bool sixteen) {
  std::vector<uint16_t> t(65536);
  const double top = sixteen ? 65535.0 : 255.0;
  for (size_t v = 0; v < t.size(); ++v) {
    const double x = double(v) / 65535.0;
    t[v] = uint16_t(std::lround(std::pow(x, double(p)) * top));
  }
  return t;
}

// "0.5 0 0 0 ..." for 12 (a Matrix3 as 4 rows of 3) or 16 numbers.
std::string Numbers(const float* v, int n) {
  std::string s;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? " " : "", double(v[i]));
    s += buf;
  }
  return s;
}

// The bitmap's camera as OpenEXR has it: worldToCamera into a left-handed space whose +z is the
// viewing direction (the host's camera looks down -z), worldToNDC onto the display window with
// (0, 0) at the top left and (1, 1) at the bottom right, after the division by w.
struct CameraMatrices {
  Imath::M44f worldToCamera, worldToNDC;
};

bool CameraOf(const Bitmap& bm, CameraMatrices& out) {
  const RenderInfo* ri = bm.GetRenderInfo();
  if (!ri || bm.Width() <= 0 || bm.Height() <= 0) return false;
  const Matrix3& m = ri->worldToCam[0];
  Imath::M44f w2c(m.m[0][0], m.m[0][1], m.m[0][2], 0, m.m[1][0], m.m[1][1], m.m[1][2], 0, m.m[2][0],
                  m.m[2][1], m.m[2][2], 0, m.m[3][0], m.m[3][1], m.m[3][2], 1);
  // The renderer's raster position of a camera-space point: x' = xc + kx x / z, y' = yc + ky y / z
  // (perspective) or xc + kx x, yc + ky y (parallel).
  const float w = float(bm.Width()), h = float(bm.Height());
  Imath::M44f proj;
  if (ri->projType == 0) {
    // w = -z, the distance in front of the eye, so that w is positive for what the camera sees.
    proj = Imath::M44f(-ri->kx / w, 0, 0, 0,  //
                       0, -ri->ky / h, 0, 0,  //
                       -ri->xc / w, -ri->yc / h, 0, -1, 0, 0, 1, 0);
  } else {
    proj = Imath::M44f(ri->kx / w, 0, 0, 0,  //
                       0, ri->ky / h, 0, 0,  //
                       0, 0, 1, 0,           //
                       ri->xc / w, ri->yc / h, 0, 1);
  }
  Imath::M44f flip;
  flip[2][2] = -1.0f;
  out.worldToCamera = w2c * flip;
  out.worldToNDC = w2c * proj;
  return true;
}

std::string CaptureDate(std::time_t t, float* utcOffset) {
  std::tm local{}, utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &local);
  // utcOffset: universal time minus local time, in seconds.
  std::tm utcAsLocal = utc;
  utcAsLocal.tm_isdst = local.tm_isdst;
  if (utcOffset) *utcOffset = float(std::difftime(std::mktime(&utcAsLocal), std::mktime(&local)));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PNG

namespace {

struct PngSink {
  std::vector<uint8_t> bytes;
};

void PngWriteToVector(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<PngSink*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + len);
}
void PngFlush(png_structp) {}
void PngError(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg;
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Encodes the bitmap into bytes; false with libpng's message.
bool EncodePng(const Bitmap& bm, const PngOptions& options, const ImageMetadata& meta,
               PngSink& sink, std::string& pngError) {
  const int w = bm.Width(), h = bm.Height();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &pngError, PngError, PngWarning);
  if (!png) {
    pngError = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  const bool sixteen = options.depth == PngDepth::Bits16;
  const size_t channels = options.alpha ? 4 : 3;
  const float p = EncodeExponent(bm, options.displayGamma);
  const bool encode = std::fabs(p - 1.0f) > 1e-6f;
  std::vector<uint16_t> table;
  if (encode) table = EncodeTable(p, sixteen);
  std::vector<uint8_t> row(size_t(w) * channels * (sixteen ? 2 : 1));
  // Text chunks: libpng keeps pointers until png_write_info.
  std::vector<std::string> keys, values;
  std::vector<png_text> texts;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWriteToVector, PngFlush);
  // Rendered images compress well with the up filter at a middle level, at a fraction of the
  // time the default search over every filter takes.
  png_set_compression_level(png, 4);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP | PNG_FILTER_SUB);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), sixteen ? 16 : 8,
               options.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The file gamma: what the values were raised to, relative to linear.
  const float bitmapGamma = bm.Gamma() > 0.0f ? bm.Gamma() : 1.0f;
  const float fileGamma = options.displayGamma > 0.0f ? 1.0f / options.displayGamma : bitmapGamma;
  png_set_gAMA_fixed(png, info, png_fixed_point(std::lround(double(fileGamma) * 100000.0)));
  std::vector<std::pair<std::string, std::string>> entries = meta.text;
  CameraMatrices cam;
  if (CameraOf(bm, cam)) {
    entries.emplace_back("Camera", Numbers(&cam.worldToCamera[0][0], 16));
    entries.emplace_back("Projection", Numbers(&cam.worldToNDC[0][0], 16));
  }
  for (auto& [k, v] : entries) {
    // PNG keywords are 1..79 Latin-1 characters.
    keys.push_back(k.substr(0, 79));
    values.push_back(v);
  }
  texts.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    texts[i] = png_text{};
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), int(texts.size()));
  if (meta.time) {
    png_time t;
    png_convert_from_time_t(&t, meta.time);
    png_set_tIME(png, info, &t);
  }
  png_write_info(png, info);
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  for (int y = 0; y < h; ++y) {
    const BMM_Color_64* src = &px[size_t(y) * size_t(w)];
    for (int x = 0; x < w; ++x) {
      uint16_t c[4] = {src[x].r, src[x].g, src[x].b, src[x].a};
      if (encode)
        for (int k = 0; k < 3; ++k) c[k] = table[c[k]];
      if (sixteen) {
        // Alpha keeps its 16 bits; colours were encoded to 16 bits.
        for (size_t k = 0; k < channels; ++k) {
          row[(size_t(x) * channels + k) * 2] = uint8_t(c[k] >> 8);
          row[(size_t(x) * channels + k) * 2 + 1] = uint8_t(c[k] & 0xff);
        }
      } else {
        for (size_t k = 0; k < channels; ++k) {
          const bool fromTable = encode && k < 3;
          row[size_t(x) * channels + k] =
              fromTable ? uint8_t(c[k]) : uint8_t((c[k] * 255u + 32767u) / 65535u);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePNG(const Bitmap& bm, const std::string& path, const PngOptions& options,
              const ImageMetadata& meta, std::string* error) {
  if (bm.Width() <= 0 || bm.Height() <= 0) {
    SetError(error, "cannot write " + path + ": the image is empty");
    return false;
  }
  OutputFile file;
  if (!file.Open(path, error)) return false;
  PngSink sink;
  std::string pngError;
  if (!EncodePng(bm, options, meta, sink, pngError)) {
    SetError(error, file.Failure(pngError));
    return false;
  }
  return file.Write(sink.bytes.data(), sink.bytes.size(), error) && file.Commit(error);
}

bool EncodePNG(const Bitmap& bm, const PngOptions& options, const ImageMetadata& meta,
               std::vector<uint8_t>& bytes, std::string* error) {
  if (bm.Width() <= 0 || bm.Height() <= 0) {
    SetError(error, "the image is empty");
    return false;
  }
  PngSink sink;
  std::string pngError;
  if (!EncodePng(bm, options, meta, sink, pngError)) {
    SetError(error, pngError);
    return false;
  }
  bytes = std::move(sink.bytes);
  return true;
}

bool WritePNG(const Bitmap& bm, const std::string& path, PngDepth depth, std::string* error,
              bool alpha) {
  PngOptions o;
  o.depth = depth;
  o.alpha = alpha;
  return WritePNG(bm, path, o, ImageMetadata(), error);
}

// ---------------------------------------------------------------------------------------------
// OpenEXR

namespace {

// OpenEXR's output stream over the temporary file.
class FdStream : public Imf::OStream {
 public:
  // OpenEXR's messages name the stream: the target, never the temporary.
  explicit FdStream(OutputFile& f) : Imf::OStream(f.Path().c_str()), file_(f) {}
  void write(const char c[], int n) override {
    if (!file_.Write(c, size_t(n), &failure)) throw std::runtime_error(failure);
    pos_ += uint64_t(n);
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override {
    if (lseek(file_.Fd(), off_t(pos), SEEK_SET) < 0) {
      failure = file_.Failure(errno);
      throw std::runtime_error(failure);
    }
    pos_ = pos;
  }
  // The stream's own failure ("cannot write PATH: reason"), if that is what stopped the write.
  std::string failure;

 private:
  OutputFile& file_;
  uint64_t pos_ = 0;
};

struct ExrLayout {
  // Float planes of the G-buffer channels, kept alive while the file is written.
  std::vector<std::vector<float>> planes;
  std::vector<std::vector<uint32_t>> uplanes;
};

}  // namespace

bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, const ImageMetadata& meta,
              std::string* error) {
  const int w = bm.Width(), h = bm.Height();
  if (w <= 0 || h <= 0) {
    SetError(error, "cannot write " + path + ": the image is empty");
    return false;
  }
  const size_t n = size_t(w) * size_t(h);
  const Imf::PixelType ctype = pixel == ExrPixel::Half ? Imf::HALF : Imf::FLOAT;
  Imf::Header header(w, h);
  header.pixelAspectRatio() = bm.Aspect() > 0 ? bm.Aspect() : 1.0f;
  for (const auto& [k, v] : meta.text) header.insert(k, Imf::StringAttribute(v));
  if (meta.time) {
    float offset = 0.0f;
    Imf::addCapDate(header, CaptureDate(meta.time, &offset));
    Imf::addUtcOffset(header, offset);
  }
  CameraMatrices cam;
  if (CameraOf(bm, cam)) {
    Imf::addWorldToCamera(header, cam.worldToCamera);
    Imf::addWorldToNDC(header, cam.worldToNDC);
  }
  Imf::FrameBuffer fb;
  // Colour: the linear values, the bitmap's gamma undone.
  const float g = bm.Gamma() > 0.0f ? bm.Gamma() : 1.0f;
  std::vector<float> linear(65536);
  for (size_t v = 0; v < linear.size(); ++v) {
    const float x = float(v) / 65535.0f;
    linear[v] = g == 1.0f ? x : std::pow(x, 1.0f / g);
  }
  std::vector<half> hrgba;
  std::vector<float> frgba;
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  const char* names[4] = {"R", "G", "B", "A"};
  if (pixel == ExrPixel::Half) {
    hrgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      hrgba[i * 4 + 0] = half(linear[px[i].r]);
      hrgba[i * 4 + 1] = half(linear[px[i].g]);
      hrgba[i * 4 + 2] = half(linear[px[i].b]);
      hrgba[i * 4 + 3] = half(linear[px[i].a]);
    }
    for (int k = 0; k < 4; ++k) {
      header.channels().insert(names[k], Imf::Channel(ctype));
      fb.insert(names[k], Imf::Slice(ctype, reinterpret_cast<char*>(&hrgba[size_t(k)]),
                                     sizeof(half) * 4, sizeof(half) * 4 * size_t(w)));
    }
  } else {
    frgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      frgba[i * 4 + 0] = linear[px[i].r];
      frgba[i * 4 + 1] = linear[px[i].g];
      frgba[i * 4 + 2] = linear[px[i].b];
      frgba[i * 4 + 3] = linear[px[i].a];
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

  if (auto* z = static_cast<const float*>(bm.GetChannel(BMM_CHAN_Z))) {
    std::vector<float> depth(n);
    for (size_t i = 0; i < n; ++i) depth[i] = std::fabs(z[i]) >= kHostEmptyDepth ? FLT_MAX : -z[i];
    addFloat("Z", std::move(depth));
  }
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

  OutputFile file;
  if (!file.Open(path, error)) return false;
  FdStream stream(file);
  try {
    Imf::OutputFile exr(stream, header);
    exr.setFrameBuffer(fb);
    exr.writePixels(h);
  } catch (const std::exception& e) {
    SetError(error, !stream.failure.empty() ? stream.failure : file.Failure(e.what()));
    return false;
  }
  // The file's destructor writes the line offsets and keeps its failures to itself.
  if (!stream.failure.empty()) {
    SetError(error, stream.failure);
    return false;
  }
  return file.Commit(error);
}

bool WriteEXR(const Bitmap& bm, const std::string& path, ExrPixel pixel, std::string* error) {
  return WriteEXR(bm, path, pixel, ImageMetadata(), error);
}
