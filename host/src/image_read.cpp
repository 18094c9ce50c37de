// Reading image files (image_io.h): textures and read-back. Every file may come from a stranger:
// the type is told by the file's first bytes, the size it declares is checked against what its
// bytes can hold before anything is allocated, and each format goes to the decoder made for it
// (libpng, libjpeg, OpenEXR, our own Radiance HDR reader; Debian's stb_image only for BMP and
// TGA).
#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/image_io.h"
#include "radiance.h"

namespace fs = std::filesystem;

namespace {

// Largest image the readers accept.
constexpr int64_t kMaxImageSide = 1 << 16;
// At Image16's eight bytes a pixel, this many pixels take 2 GiB. A 16384 x 16384 image just
// passes; at the full side of 65536 the other side may be at most 4096.
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;
// Largest file read.
constexpr uint64_t kMaxFileBytes = uint64_t(2) << 30;

// A null error is allowed: the caller then learns of the failure from the return value alone.
void SetError(std::string* error, const std::string& msg) {
  if (error) *error = msg;
}

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Unknown and Unsupported are both refused in Identify and differ in the message given there.
enum class FileType { Unknown, Png, Jpeg, Bmp, Tga, Hdr, Exr, Unsupported };

// Most pixels a file of each type can describe per byte: the best case of its compression
// (deflate's 1032 to 1 on 1-bit pixels for PNG, run lengths for TGA, BMP and HDR; JPEG and
// OpenEXR get a generous bound, as their best cases depend on the coding).
int64_t PixelsPerByte(FileType t) {
  switch (t) {
    case FileType::Png:
      // 8 one-bit pixels in a byte, times 1032: 8256 pixels for each byte of the file.
      return 8 * 1032;
    case FileType::Jpeg:
      return 4096;
    case FileType::Bmp:
      // A run takes two bytes, a count of up to 255 and a value, so about 128 pixels per byte.
      return 128;
    case FileType::Tga:
      // A run packet is one count byte for up to 128 pixels plus at least one byte of pixel data:
      // 128 / 2 = 64.
      return 64;
    case FileType::Hdr:
      return 256;
    case FileType::Exr:
      return 16384;  // DWA on a flat colour packs 256 lines into a few bytes
    default:
      // With a bound of zero, SizeOk refuses whatever size is declared.
      return 0;
  }
}

const char* TypeName(FileType t) {
  switch (t) {
    case FileType::Png:
      return "PNG";
    case FileType::Jpeg:
      return "JPEG";
    case FileType::Bmp:
      return "BMP";
    case FileType::Tga:
      return "TGA";
    case FileType::Hdr:
      return "Radiance HDR";
    case FileType::Exr:
      return "OpenEXR";
    default:
      return "unknown";
  }
}

bool StartsWith(const std::vector<uint8_t>& b, const char* magic, size_t n) {
  // The length is tested first, so a file shorter than the signature is not read past its end.
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

// Contents win over the name: a PNG file called x.tga is still decoded as PNG, as the extension is
// looked at only after every signature has failed to match.
FileType TypeOf(const std::vector<uint8_t>& b, const std::string& path) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n", 8)) return FileType::Png;
  if (StartsWith(b, "\xff\xd8\xff", 3)) return FileType::Jpeg;
  if (StartsWith(b, "\x76\x2f\x31\x01", 4)) return FileType::Exr;
  if (StartsWith(b, "#?RADIANCE", 10) || StartsWith(b, "#?RGBE", 6)) return FileType::Hdr;
  if (StartsWith(b, "BM", 2)) return FileType::Bmp;
  // Types stb_image would take for one of its others: not read.
  if (StartsWith(b, "GIF8", 4) || StartsWith(b, "8BPS", 4) ||
      StartsWith(b, "\x53\x80\xf6\x34", 4) || StartsWith(b, "P5", 2) || StartsWith(b, "P6", 2))
    return FileType::Unsupported;
  // TGA has no signature: only a file named so.
  if (Lower(fs::path(path).extension().string()) == ".tga") return FileType::Tga;
  return FileType::Unknown;
}

std::string Damaged(const std::string& path, const std::string& what) {
  return path + ": damaged image file: " + what;
}

// The size a header declares, against the limits and against what the file's bytes can hold.
bool SizeOk(const std::string& path, FileType t, int64_t w, int64_t h, size_t bytes,
            std::string* error) {
  // Must come first: the test below divides by h, and its comparison holds only for positive
  // sides.
  if (w <= 0 || h <= 0) {
    SetError(error, Damaged(path, "it declares an empty image"));
    return false;
  }
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  // At most 2^31 bytes of at most 2^14 pixels each: the bound fits, and w * h (which may not,
  // for sides of up to 2^32) is compared by division.
  const int64_t most = int64_t(bytes) * PixelsPerByte(t);
  // For positive integers this is the same as w * h > most. A PNG of 100 bytes gives most =
  // 825600; with h = 1000 the quotient is 825, so a width of 825 passes and 826 is refused.
  if (w > most / h) {
    SetError(error, Damaged(path, std::string("its ") + TypeName(t) + " header declares " + size +
                                      " pixels, more than the file can hold"));
    return false;
  }
  // The order counts: the product is formed only once both sides are known to be at most 65536, so
  // it is at most 2^32 and fits in 64 bits.
  if (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
    SetError(error, path + ": the image of " + size +
                        " pixels is too large (at most 65536 on a side and " +
                        std::to_string(kMaxImagePixels) + " pixels)");
    return false;
  }
  return true;
}

// On success bytes holds as many bytes as the file had when its size was taken. An empty file
// succeeds here and is left for the later steps to refuse.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  std::error_code ec;
  // Directories, pipes and devices are turned away here too, with the same message, so the size
  // asked for next is that of an ordinary file.
  if (!fs::is_regular_file(path, ec)) {
    SetError(error, path + ": no such file");
    return false;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    SetError(error, path + ": cannot read: " + ec.message());
    return false;
  }
  // Tested before the resize, so the size of the file on disk cannot ask for more memory than the
  // limit.
  if (size > kMaxFileBytes) {
    SetError(error, path + ": the file is too large to read as an image (at most 2 GB)");
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    SetError(error, path + ": cannot read: " + std::strerror(errno));
    return false;
  }
  bytes.resize(size_t(size));
  f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // A short read sets the stream's fail bit, for instance when the file shrank after its size was
  // taken.
  if (!f) {
    SetError(error, path + ": cannot read the whole file");
    return false;
  }
  return true;
}

// An image as 16-bit RGBA, top line first.
struct Image16 {
  int w = 0, h = 0;
  // Four values a pixel: red of pixel (x, y) is at (y * w + x) * 4, with green, blue and alpha
  // after it.
  std::vector<uint16_t> rgba;
};

// --- PNG (libpng) -----------------------------------------------------------------------------

struct PngSource {
  // Not owned: the vector must outlive the libpng reader that draws from it.
  const std::vector<uint8_t>* bytes;
  // The next byte to hand out. PngRead keeps it at or below the size of bytes.
  size_t at = 0;
};

// libpng's read callback: it must deliver exactly n bytes or not return at all.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // Compared with what is left, rather than as at + n, so that nothing can wrap. png_error ends in
  // PngFail, which jumps away, so the copy below does not run.
  if (n > src->bytes->size() - src->at) png_error(png, "the file ends early");
  std::memcpy(out, src->bytes->data() + src->at, n);
  src->at += n;
}
// libpng's error callback. It saves the message in the string given when the reader was created,
// then jumps to the setjmp in force; libpng does not allow this function to return.
void PngFail(png_structp png, png_const_charp msg) {
  auto* err = static_cast<std::string*>(png_get_error_ptr(png));
  if (err) *err = msg;
  png_longjmp(png, 1);
}
// Warnings are dropped, and reading goes on after them.
void PngQuiet(png_structp, png_const_charp) {}

// The two steps of a PNG read, each under libpng's long jump: nothing in them needs a
// destructor.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // libpng is given the address of this member, so the reader must stay where it is from PngHeader
  // until PngRows is done.
  PngSource src;
  std::string why;
  ~PngReader() {
    // Runs on every way out of DecodePng, which is why neither step frees anything when it fails.
    if (png) png_destroy_read_struct(&png, &info, nullptr);
  }
};

// Reads the chunks ahead of the pixels and sets up libpng so that whatever the file holds comes
// out as four 16-bit samples a pixel. The conversions depend on the colour type, so they follow
// png_read_info, and they must all be set before png_read_update_info.
bool PngHeader(PngReader& r, png_uint_32& w, png_uint_32& h) {
  // An error in any libpng call below comes back here with a non-zero value, and r.why then holds
  // the message.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.src, PngRead);
  png_read_info(r.png, r.info);
  w = png_get_image_width(r.png, r.info);
  h = png_get_image_height(r.png, r.info);
  const int colour = png_get_color_type(r.png, r.info);
  // Palette entries become RGB, grey of fewer than 8 bits becomes 8, and a tRNS chunk becomes an
  // alpha channel.
  png_set_expand(r.png);
  // Widens 8-bit samples over the full range, so that 255 becomes 65535.
  png_set_expand_16(r.png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(r.png);
  // Opaque alpha is added only where the file has neither an alpha channel nor a tRNS chunk, which
  // the expansion above has already turned into alpha.
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
    png_set_add_alpha(r.png, 0xffff, PNG_FILLER_AFTER);
  png_set_swap(r.png);  // 16-bit samples in the machine's order
  // The number of passes it returns is not needed, as png_read_image makes all the passes itself.
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  // DecodePng gives each row room for exactly 8 bytes a pixel, for example 24 bytes for 3 pixels.
  // A wider row would be written past its place, so any other layout ends the read here.
  if (png_get_rowbytes(r.png, r.info) != size_t(w) * 8) png_error(r.png, "unexpected row layout");
  return true;
}

// The second step, run once the caller has allocated the picture. rows must hold one pointer for
// each line of the image.
bool PngRows(PngReader& r, png_bytepp rows) {
  // A jump point of its own is needed: the one set in PngHeader became invalid when that function
  // returned.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  // Reads on to the end chunk, so a file cut off after its pixels fails as well.
  png_read_end(r.png, nullptr);
  return true;
}

bool DecodePng(const std::string& path, const std::vector<uint8_t>& bytes, Image16& img,
               std::string* error) {
  // The header chunk comes first: its size is checked before libpng reads on.
  if (bytes.size() >= 24 && std::memcmp(&bytes[12], "IHDR", 4) == 0) {
    // Big-endian and widened to 64 bits, so that a value with its top bit set stays positive.
    // Bytes 00 00 02 80 give 640.
    auto be32 = [&](size_t at) {
      return int64_t(bytes[at]) << 24 | int64_t(bytes[at + 1]) << 16 | int64_t(bytes[at + 2]) << 8 |
             bytes[at + 3];
    };
    // After the 8-byte signature come the chunk's length and its name, 4 bytes each, which puts
    // the width at byte 16 and the height at 20.
    if (!SizeOk(path, FileType::Png, be32(16), be32(20), bytes.size(), error)) return false;
  }
  PngReader r;
  r.src = PngSource{&bytes, 0};
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.why, PngFail, PngQuiet);
  if (r.png) r.info = png_create_info_struct(r.png);
  // Checked before PngHeader, whose setjmp needs a valid png structure.
  if (!r.png || !r.info) {
    SetError(error, path + ": out of memory");
    return false;
  }
  png_uint_32 w = 0, h = 0;
  if (!PngHeader(r, w, h)) {
    SetError(error, Damaged(path, r.why));
    return false;
  }
  // Checked again with the numbers libpng read, just before the allocation. This also covers a
  // file that the early test passed over because its first chunk was not IHDR.
  if (!SizeOk(path, FileType::Png, w, h, bytes.size(), error)) return false;
  img.w = int(w);
  img.h = int(h);
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  // Both this list and the pixels belong to this function and not to PngRows, so the long jump
  // there skips no destructor.
  std::vector<png_bytep> rows(h);
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = reinterpret_cast<png_bytep>(&img.rgba[y * size_t(w) * 4]);
  if (!PngRows(r, rows.data())) {
    // Rows decoded before the error are thrown away rather than left as half a picture.
    img.rgba.clear();
    SetError(error, Damaged(path, r.why));
    return false;
  }
  return true;
}

// --- JPEG (libjpeg) ---------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: JpegFail casts libjpeg's pointer to the manager back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's own handler, which would end the process. The text is formatted before the
// jump, as the landing code destroys the decoder.
void JpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
// Takes libjpeg's warnings and trace messages and drops them. Damage that libjpeg only warns about
// therefore does not stop the decoding.
void JpegQuiet(j_common_ptr, int) {}

bool DecodeJpeg(const std::string& path, const std::vector<uint8_t>& bytes, Image16& img,
                std::string* error) {
  // Zeroed, so that the cleanup finds nothing to free if jpeg_create_decompress itself fails.
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  // Volatile because it changes between setjmp and longjmp; an ordinary local would have an
  // indeterminate value after the jump.
  volatile bool sizeRefused = false;
  // The one exit for failures, both those libjpeg raises and the two long jumps made below.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    // When the size was refused, SizeOk has already written its own message, which must not be
    // replaced.
    if (!sizeRefused) SetError(error, Damaged(path, err.message));
    img.rgba.clear();
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from the vector, which has to stay unchanged until the decoder is
  // destroyed.
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Only the header has been read so far. The test stands before jpeg_start_decompress, which
  // allocates working memory according to the size.
  if (!SizeOk(path, FileType::Jpeg, cinfo.image_width, cinfo.image_height, bytes.size(), error)) {
    sizeRefused = true;
    std::longjmp(err.jump, 1);
  }
  // libjpeg can turn YCCK into CMYK but neither of them into RGB, so for these files the last step
  // is done in the loop below.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // Has to be set after the header is read, which fills in a default, and before decompression
  // starts. Grey files come out as RGB too.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int w = int(cinfo.output_width), h = int(cinfo.output_height),
            comps = cinfo.output_components;
  // The loop steps through a row by comps bytes and reads three or four of them, so any other
  // count has to stop here.
  if ((cmyk && comps != 4) || (!cmyk && comps != 3)) {
    // Written where libjpeg's own messages go, so that the landing code reports it in the same
    // way.
    std::snprintf(err.message, sizeof err.message, "unexpected %d components", comps);
    std::longjmp(err.jump, 1);
  }
  img.w = w;
  img.h = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  // Each scanline is read into the start of its own row and widened in place, from the last
  // pixel back (a pixel's 16-bit place never lies before its bytes).
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const size_t y = cinfo.output_scanline;
    uint16_t* out = &img.rgba[y * size_t(w) * 4];
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out);
    // If no line came, the loop ends early and jpeg_finish_decompress raises an error for the
    // missing lines, which leads to the failure exit.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    const bool inverted = cinfo.saw_Adobe_marker;
    // With 3 components, pixel 1 is read from bytes 3 to 5 and written to bytes 8 to 15, leaving
    // bytes 0 to 2 for pixel 0. Going forwards would overwrite pixels not yet read.
    for (int x = w - 1; x >= 0; --x) {
      const uint8_t* p = row + size_t(x) * size_t(comps);
      // A pixel is gathered here before it is stored: for x = 0 the output lies over its own
      // input, and storing red would destroy the green byte.
      uint16_t c[3];
      if (cmyk) {
        // Adobe's files store CMYK inverted; the colour is then c x k for each channel.
        const int k = inverted ? p[3] : 255 - p[3];
        // With inverted values c = 200 and k = 128, 200 * 128 / 255 is 100 in whole numbers, and
        // times 257 that is 25700.
        for (int i = 0; i < 3; ++i) c[i] = uint16_t((inverted ? p[i] : 255 - p[i]) * k / 255 * 257);
      } else {
        // 257 is 65535 / 255, so 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
        for (int i = 0; i < 3; ++i) c[i] = uint16_t(p[i] * 257);
      }
      out[x * 4 + 0] = c[0];
      out[x * 4 + 1] = c[1];
      out[x * 4 + 2] = c[2];
      out[x * 4 + 3] = 65535;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// --- Radiance HDR (radiance.cpp) ---------------------------------------------------------------

bool DecodeHdr(const std::string& path, const std::vector<uint8_t>& bytes, int& w, int& h,
               std::vector<float>& rgba, std::string* error) {
  veltra::radiance::Header header;
  std::string why;
  if (!veltra::radiance::ReadHeader(bytes.data(), bytes.size(), header, why)) {
    SetError(error, Damaged(path, why));
    return false;
  }
  // Stands between the two steps, so that no pixels are decoded for a size the file cannot hold.
  if (!SizeOk(path, FileType::Hdr, header.width, header.height, bytes.size(), error)) return false;
  if (!veltra::radiance::DecodePixels(bytes.data(), bytes.size(), header, rgba, why)) {
    SetError(error, Damaged(path, why));
    return false;
  }
  // The casts cannot lose anything, as SizeOk has limited both sides to 65536.
  w = int(header.width);
  h = int(header.height);
  return true;
}

// The 16-bit levels of a Radiance file as stb_image made them before this reader: each colour
// through the display gamma 2.2 to 8 bits, then widened (0 to 0, 255 to 65535).
bool DecodeHdr16(const std::string& path, const std::vector<uint8_t>& bytes, Image16& img,
                 std::string* error) {
  std::vector<float> f;
  if (!DecodeHdr(path, bytes, img.w, img.h, f, error)) return false;
  img.rgba.resize(f.size());
  constexpr float kInvGamma = 1.0f / 2.2f;
  for (size_t i = 0; i < f.size(); ++i) {
    // Every fourth value is alpha and skips the gamma. A colour of 0.5 becomes about 0.7297, then
    // 186.58 with the rounding half, so level 186.
    float z = i % 4 == 3 ? f[i] * 255 + 0.5f
                         : float(std::pow(double(f[i]), double(kInvGamma))) * 255 + 0.5f;
    // Brightness above 1 is cut off here; without this the level would not fit in 8 bits and the
    // widening below would mix its bits.
    z = std::clamp(z, 0.0f, 255.0f);
    const auto level = uint16_t(int(z));
    // The level is put in both bytes, the same as times 257: 186 becomes 47802.
    img.rgba[i] = uint16_t(level << 8 | level);
  }
  return true;
}

// --- BMP, TGA (stb_image) ---------------------------------------------------------------------

bool StbInfo(const std::string& path, FileType t, const std::vector<uint8_t>& bytes,
             std::string* error) {
  int w = 0, h = 0, comp = 0;
  // stb_image takes the length as an int. ReadBytes lets through a file of exactly 2^31 bytes, one
  // more than an int can hold.
  if (bytes.size() > size_t(INT32_MAX)) {
    SetError(error, path + ": the file is too large to read as an image");
    return false;
  }
  // Reads the header only, so the size is judged before stb_image allocates the picture.
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    SetError(error, Damaged(path, std::string("not a readable ") + TypeName(t) + " image" +
                                      (why ? std::string(" (") + why + ")" : "")));
    return false;
  }
  return SizeOk(path, t, w, h, bytes.size(), error);
}

bool DecodeStb(const std::string& path, FileType t, const std::vector<uint8_t>& bytes, Image16& img,
               std::string* error) {
  if (!StbInfo(path, t, bytes, error)) return false;
  int w = 0, h = 0, comp = 0;
  // The last argument asks for four channels whatever the file has; comp receives the file's own
  // count, which is not used.
  stbi_us* data = stbi_load_16_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
  if (!data) {
    const char* why = stbi_failure_reason();
    SetError(error, Damaged(path, why ? why : "unreadable image"));
    return false;
  }
  img.w = w;
  img.h = h;
  // Copied into the vector so that stb_image's buffer can be freed with its own function right
  // after.
  img.rgba.assign(data, data + size_t(w) * size_t(h) * 4);
  stbi_image_free(data);
  return true;
}

// --- OpenEXR ----------------------------------------------------------------------------------

// OpenEXR's input stream over the bytes already read.
class MemoryStream : public Imf::IStream {
 public:
  // Keeps a reference, not a copy: the vector must outlive the stream.
  MemoryStream(const std::string& name, const std::vector<uint8_t>& b)
      : Imf::IStream(name.c_str()), b_(b) {}
  // Makes OpenEXR fetch its data through read, which copies.
  bool isMemoryMapped() const override { return false; }
  bool read(char c[], int n) override {
    // The subtraction cannot wrap, because seekg and this test keep pos_ at or below the size. The
    // exception passes through OpenEXR to the catch in ReadExr or ExrMetadata.
    if (n < 0 || uint64_t(n) > b_.size() - pos_) throw std::runtime_error("the file ends early");
    std::memcpy(c, b_.data() + pos_, size_t(n));
    pos_ += uint64_t(n);
    // False means that the end has been reached, not that the read failed: with 10 bytes and pos_
    // at 6, reading 4 delivers them all and returns false.
    return pos_ < b_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override {
    // A position equal to the size is accepted; the next read of one byte or more then fails.
    if (pos > b_.size()) throw std::runtime_error("a position past the file's end");
    pos_ = pos;
  }
  void clear() override {}

 private:
  const std::vector<uint8_t>& b_;
  uint64_t pos_ = 0;
};

uint16_t To16(float v) {
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  // Rounds to the nearest level: 0.5 gives 32768.
  return uint16_t(v * 65535.0f + 0.5f);
}

// Either output may be left out with a null pointer: outBm receives a new bitmap with its G-buffer
// channels, rgba the float values as stored. When rgba is given, ow and oh must be given too.
bool ReadExr(const std::string& path, const std::vector<uint8_t>& bytes, Bitmap** outBm, int* ow,
             int* oh, std::vector<float>* rgba, std::string* error) {
  try {
    // Declared before the file, so that it is destroyed after it; the file reads from it while it
    // lives.
    MemoryStream stream(path, bytes);
    Imf::InputFile file(stream);
    const Imath::Box2i dw = file.header().dataWindow();
    // The window includes both its ends and may start below zero: from -10 to 629 is 640 pixels.
    // In 64 bits, extreme corners cannot overflow.
    const int64_t w64 = int64_t(dw.max.x) - dw.min.x + 1, h64 = int64_t(dw.max.y) - dw.min.y + 1;
    // A damaged header must not make us allocate without bound.
    if (!SizeOk(path, FileType::Exr, w64, h64, bytes.size(), error)) return false;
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
    // OpenEXR fills a channel the file lacks with the slice's fill value: a missing colour reads
    // as 0 and a missing alpha as 1, opaque.
    for (int k = 0; k < 4; ++k) {
      planes[k].assign(n, fill[k]);
      // A grey file gets no slices for G and B; their planes are copied from the first one after
      // the read.
      if (grey && (k == 1 || k == 2)) continue;
      const char* src = (grey && k == 0) ? "Y" : names[k];
      char* base =
          reinterpret_cast<char*>(planes[k].data()) - origin * std::ptrdiff_t(sizeof(float));
      fb.insert(src, Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * size_t(w), 1, 1,
                                fill[k]));
    }
    // G-buffer planes, read when present.
    struct GPlane {
      // One of the two vectors below holds the plane, chosen by type; the other stays empty.
      const char* name;
      Imf::PixelType type;
      std::vector<float> f;
      std::vector<uint32_t> u;
    };
    std::vector<GPlane> g;
    // These names are the ones WriteEXR gives its channels, and the two lists have to be kept in
    // step.
    const char* fnames[] = {"Z",           "UV.U",     "UV.V",         "N.X",
                            "N.Y",         "N.Z",      "RealPixel.R",  "RealPixel.G",
                            "RealPixel.B", "Coverage", "Background.R", "Background.G",
                            "Background.B"};
    const char* unames[] = {"MaterialID", "NodeID", "RenderID"};
    g.reserve(16);
    if (outBm) {
      for (const char* nm : fnames)
        if (ch.findChannel(nm)) g.push_back(GPlane{nm, Imf::FLOAT, std::vector<float>(n), {}});
      for (const char* nm : unames)
        if (ch.findChannel(nm)) g.push_back(GPlane{nm, Imf::UINT, {}, std::vector<uint32_t>(n)});
      // Addresses are taken only now that the list is complete, and it must not change before
      // readPixels has filled the planes.
      for (GPlane& p : g) {
        size_t es = p.type == Imf::FLOAT ? sizeof(float) : sizeof(uint32_t);
        char* data = p.type == Imf::FLOAT ? reinterpret_cast<char*>(p.f.data())
                                          : reinterpret_cast<char*>(p.u.data());
        char* base = data - origin * std::ptrdiff_t(es);
        fb.insert(p.name, Imf::Slice(p.type, base, es, es * size_t(w)));
      }
    }
    file.setFrameBuffer(fb);
    // The lines are numbered as in the data window, so this does not start at 0 when the window
    // does not.
    file.readPixels(dw.min.y, dw.max.y);
    if (grey) planes[1] = planes[2] = planes[0];
    // The floats are passed on unclamped, so values above 1 and below 0 survive here, unlike in
    // the bitmap below.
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
      // Held by a unique_ptr until the very end, so that an exception in between frees it.
      auto bm = std::make_unique<Bitmap>(bi);
      std::vector<BMM_Color_64>& px = bm->Pixels();
      for (size_t i = 0; i < n; ++i)
        px[i] = BMM_Color_64(To16(planes[0][i]), To16(planes[1][i]), To16(planes[2][i]),
                             To16(planes[3][i]));
      // Returns null for a plane the file did not have; the matching channel is then not created.
      auto find = [&](const char* nm) -> GPlane* {
        for (GPlane& p : g)
          if (std::strcmp(p.name, nm) == 0) return &p;
        return nullptr;
      };
      if (GPlane* p = find("Z")) {
        // The file's positive depth (FLT_MAX or more: nothing hit) in the host's convention.
        bm->CreateChannels(BMM_CHAN_Z);
        auto* d = static_cast<float*>(bm->GetChannel(BMM_CHAN_Z));
        // The reverse of WriteEXR: a depth of 12.5 in the file becomes -12.5. WriteEXR stores both
        // of the host's empty values as FLT_MAX, so both come back as -1e30.
        for (size_t i = 0; i < n; ++i) d[i] = p->f[i] >= FLT_MAX ? -1e30f : -p->f[i];
      }
      if (GPlane* p = find("MaterialID")) {
        bm->CreateChannels(BMM_CHAN_MTL_ID);
        auto* d = static_cast<UBYTE*>(bm->GetChannel(BMM_CHAN_MTL_ID));
        for (size_t i = 0; i < n; ++i) d[i] = UBYTE(p->u[i]);
      }
      if (GPlane* p = find("NodeID")) {
        bm->CreateChannels(BMM_CHAN_NODE_ID);
        auto* d = static_cast<uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_ID));
        // Keeps the low 16 bits. WriteEXR takes these ids from 16-bit values, so they return
        // unchanged.
        for (size_t i = 0; i < n; ++i) d[i] = uint16_t(p->u[i]);
      }
      GPlane* pu = find("UV.U");
      GPlane* pv = find("UV.V");
      // A channel made of several planes is built only when all of them are there; a lone UV.U is
      // ignored. The normals, RealPixel and background below follow the same rule.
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
        for (size_t i = 0; i < n; ++i)
          d[i] = UBYTE(std::lround(std::clamp(p->f[i], 0.0f, 1.0f) * 255.0f));
      }
      GPlane *br = find("Background.R"), *bgp = find("Background.G"), *bb = find("Background.B");
      if (br && bgp && bb) {
        bm->CreateChannels(BMM_CHAN_BG);
        auto* d = static_cast<Color24*>(bm->GetChannel(BMM_CHAN_BG));
        // Undoes WriteEXR's division by 255: 51 was stored as 0.2 and comes back as 51. Rounding
        // is needed, since cutting off could lose a level.
        auto b8 = [](float v) { return UBYTE(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        for (size_t i = 0; i < n; ++i) d[i] = Color24{b8(br->f[i]), b8(bgp->f[i]), b8(bb->f[i])};
      }
      if (GPlane* p = find("RenderID")) {
        bm->CreateChannels(BMM_CHAN_NODE_RENDER_ID);
        auto* d = static_cast<uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_RENDER_ID));
        for (size_t i = 0; i < n; ++i) d[i] = uint16_t(p->u[i]);
      }
      *outBm = bm.release();
    }
    return true;
  } catch (const std::exception& e) {
    SetError(error, Damaged(path, e.what()));
    return false;
  }
}

// Reads and decodes a non-EXR file into 16-bit RGBA.
bool Decode16(const std::string& path, FileType t, const std::vector<uint8_t>& bytes, Image16& img,
              std::string* error) {
  switch (t) {
    case FileType::Png:
      return DecodePng(path, bytes, img, error);
    case FileType::Jpeg:
      return DecodeJpeg(path, bytes, img, error);
    case FileType::Hdr:
      return DecodeHdr16(path, bytes, img, error);
    case FileType::Bmp:
    case FileType::Tga:
      return DecodeStb(path, t, bytes, img, error);
    // Returns false without a message. Both callers send OpenEXR files to ReadExr, and Identify
    // has already refused the types that have no decoder.
    default:
      break;
  }
  return false;
}

// On success t is one of the types that have a decoder; on failure the message tells contents
// nobody recognised from a known type that is not read.
bool Identify(const std::string& path, const std::vector<uint8_t>& bytes, FileType& t,
              std::string* error) {
  t = TypeOf(bytes, path);
  if (t == FileType::Unknown || t == FileType::Unsupported) {
    SetError(
        error,
        Damaged(
            path,
            t == FileType::Unknown
                ? "its contents are not of an image type the reader knows (PNG, JPEG, BMP, TGA, "
                  "Radiance HDR, OpenEXR)"
                : "its image type is not one the reader takes (PNG, JPEG, BMP, TGA, Radiance HDR, "
                  "OpenEXR)"));
    return false;
  }
  return true;
}

}  // namespace

// Returns a new bitmap that the caller owns, or null with the reason in error. Radiance files go
// through Decode16 here and so lose their range above 1; ReadImageFloat keeps it.
Bitmap* ReadImage(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  FileType t;
  // The order of the two calls matters: Identify looks at the bytes that ReadBytes has just filled
  // in, and is skipped if that failed.
  if (!ReadBytes(path, bytes, error) || !Identify(path, bytes, t, error)) return nullptr;
  if (t == FileType::Exr) {
    Bitmap* bm = nullptr;
    if (!ReadExr(path, bytes, &bm, nullptr, nullptr, nullptr, error)) return nullptr;
    return bm;
  }
  Image16 img;
  if (!Decode16(path, t, bytes, img, error)) return nullptr;
  BitmapInfo bi;
  bi.name = path;
  bi.width = img.w;
  bi.height = img.h;
  auto* bm = new Bitmap(bi);
  std::vector<BMM_Color_64>& px = bm->Pixels();
  for (size_t i = 0; i < size_t(img.w) * size_t(img.h); ++i)
    px[i] = BMM_Color_64(img.rgba[i * 4], img.rgba[i * 4 + 1], img.rgba[i * 4 + 2],
                         img.rgba[i * 4 + 3]);
  return bm;
}

// OpenEXR and Radiance files keep their float values. The other types are decoded to 16 bits and
// scaled to 0..1 without undoing any gamma.
bool ReadImageFloat(const std::string& path, int& width, int& height, std::vector<float>& rgba,
                    std::string* error) {
  std::vector<uint8_t> bytes;
  FileType t;
  if (!ReadBytes(path, bytes, error) || !Identify(path, bytes, t, error)) return false;
  // With no bitmap asked for, the G-buffer planes are neither allocated nor read.
  if (t == FileType::Exr) return ReadExr(path, bytes, nullptr, &width, &height, &rgba, error);
  if (t == FileType::Hdr) return DecodeHdr(path, bytes, width, height, rgba, error);
  Image16 img;
  if (!Decode16(path, t, bytes, img, error)) return false;
  width = img.w;
  height = img.h;
  rgba.resize(img.rgba.size());
  for (size_t i = 0; i < img.rgba.size(); ++i) rgba[i] = img.rgba[i] / 65535.0f;
  return true;
}

// --- Metadata ---------------------------------------------------------------------------------

namespace {

std::string Num(double v) {
  char buf[32];
  // Nine significant digits are enough to get the same float back from the text.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

bool PngMetadata(const std::string& path, const std::vector<uint8_t>& bytes,
                 std::vector<std::pair<std::string, std::string>>& out, std::string* error) {
  std::string why;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, PngFail, PngQuiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  PngSource src{&bytes, 0};
  // The strings and the list were made before this point, so a jump back here skips no destructor
  // of theirs.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    SetError(error, Damaged(path, why));
    return false;
  }
  png_set_read_fn(png, &src, PngRead);
  // Stops at the image data, so text chunks stored after the pixels are not listed.
  png_read_info(png, info);
  png_fixed_point gamma = 0;
  // The chunk holds the gamma times 100000: 45455 is listed as 0.45455.
  if (png_get_gAMA_fixed(png, info, &gamma)) out.emplace_back("gAMA", Num(gamma / 100000.0));
  int intent = 0;
  if (png_get_sRGB(png, info, &intent)) out.emplace_back("sRGB", std::to_string(intent));
  png_timep t = nullptr;
  if (png_get_tIME(png, info, &t) && t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
                  t->hour, t->minute, t->second);
    out.emplace_back("tIME", buf);
  }
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i)
    out.emplace_back(texts[i].key,
                     std::string(texts[i].text ? texts[i].text : "", texts[i].text_length));
  // Must come after the loop: the keys and texts copied there belong to info and are freed with
  // it.
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool ExrMetadata(const std::string& path, const std::vector<uint8_t>& bytes,
                 std::vector<std::pair<std::string, std::string>>& out, std::string* error) {
  try {
    MemoryStream stream(path, bytes);
    Imf::InputFile file(stream);
    // Attributes of a type not handled below, such as the channel list, are left out without an
    // error.
    for (auto it = file.header().begin(); it != file.header().end(); ++it) {
      const Imf::Attribute& a = it.attribute();
      std::string v;
      if (auto* s = dynamic_cast<const Imf::StringAttribute*>(&a))
        v = s->value();
      else if (auto* i = dynamic_cast<const Imf::IntAttribute*>(&a))
        v = std::to_string(i->value());
      else if (auto* f = dynamic_cast<const Imf::FloatAttribute*>(&a))
        v = Num(f->value());
      else if (auto* d = dynamic_cast<const Imf::DoubleAttribute*>(&a))
        v = Num(d->value());
      else if (auto* r = dynamic_cast<const Imf::RationalAttribute*>(&a))
        v = std::to_string(r->value().n) + "/" + std::to_string(r->value().d);
      else if (auto* v2 = dynamic_cast<const Imf::V2fAttribute*>(&a))
        v = Num(v2->value().x) + " " + Num(v2->value().y);
      else if (auto* m = dynamic_cast<const Imf::M44fAttribute*>(&a)) {
        // Sixteen numbers row by row with one space between them; the test on r and c leaves out
        // the space before the first.
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) v.append(r || c ? " " : "").append(Num(m->value()[r][c]));
      } else
        continue;
      out.emplace_back(it.name(), v);
    }
    return true;
  } catch (const std::exception& e) {
    SetError(error, Damaged(path, e.what()));
    return false;
  }
}

}  // namespace

bool ReadImageMetadata(const std::string& path,
                       std::vector<std::pair<std::string, std::string>>& entries,
                       std::string* error) {
  std::vector<uint8_t> bytes;
  FileType t;
  if (!ReadBytes(path, bytes, error) || !Identify(path, bytes, t, error)) return false;
  // Cleared only once the file has been read and its type found, so an earlier failure leaves the
  // caller's list as it was.
  entries.clear();
  if (t == FileType::Png) return PngMetadata(path, bytes, entries, error);
  if (t == FileType::Exr) return ExrMetadata(path, bytes, entries, error);
  // For the other types, success with an empty list means that no metadata is looked for, and
  // their pixels have not been checked.
  return true;
}
