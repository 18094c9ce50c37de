/*
 * Cuts a frame into bands of whole image lines, carries each band through a hashed binary file and
 * joins the bands into one bitmap again. BandLines is the common rule: SetUpBandRender uses it to
 * choose the lines to render, and ReadBandFile recomputes it to check what a file claims.
 * WriteBandFile and ReadBandFile mirror each other field by field, so a change to one needs the
 * same change to the other. MergeBands expects bands that ReadBandFile accepted and runs
 * ApplyPixelSizeFilter only once all lines are in place, because SetUpBandRender has switched that
 * filter off in the renderer.
 */
#include "band.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>

#include "host/image_io.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// "VBAND" + format version; the file ends with an FNV-1a hash of everything before it, so a
// truncated or damaged band never merges into a frame.
constexpr char kMagic[8] = {'V', 'B', 'A', 'N', 'D', '0', '0', '1'};
// Upper bound for N, for both sides of the frame and for the lines of a block. ReadBandFile tests
// against it before it computes a size from the header.
constexpr int kMaxSide = 65536;
// The projection record travels as it is held.
static_assert(std::is_trivially_copyable_v<RenderInfo>);

// XORs first and multiplies second, with the product wrapping modulo 2^64. Writer and reader of
// band files share it, so changing a constant here makes band files already on disk fail their
// check.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

class Writer {
 public:
  // Appends the object bytes of v in the machine's own byte order, with no padding between fields.
  // Callers spell out T, as in Put<int32_t>, because T alone sets the width in the file and
  // Reader::Get must use the same type.
  template <typename T>
  void Put(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<uint8_t> bytes;
};

class Reader {
 public:
  // Keeps a reference to b, so the vector must outlive the reader. The end passed in stops short
  // of the trailing hash, which must not be read as data.
  Reader(const std::vector<uint8_t>& b, size_t end) : bytes_(b), end_(end) {}
  template <typename T>
  bool Get(T& v) {
    // pos_ never passes end_, so this subtraction cannot wrap, whereas pos_ plus a huge size
    // could. On false neither v nor pos_ has changed.
    if (end_ - pos_ < sizeof v) return false;
    std::memcpy(&v, bytes_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return true;
  }
  bool Raw(void* p, size_t n) {
    if (end_ - pos_ < n) return false;
    std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool AtEnd() const { return pos_ == end_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t end_;
  size_t pos_ = 0;
};

// The renderer's own conversions (pixel output): 16 bits to a float channel and back.
constexpr float kInv65535 = 1.0f / 65535.0f;
// Clamps to 0..65535 and truncates instead of rounding: 0.5 gives 32767.5 and so 32767. The
// negated test also sends NaN to 0, which v <= 0 would let through to the cast.
uint16_t To16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return uint16_t(v * 65535.0f);
}

// Spreads a line into W groups of four floats in the order r, g, b, a. scratch still holds the
// line's 16-bit colours afterwards, and ApplyPixelSizeFilter builds on that.
void ReadFilterLine(const Bitmap& bm, int line, int W, BMM_Color_64* scratch, float* out) {
  bm.GetPixels(0, line, W, scratch);
  for (int i = 0; i < W; ++i) {
    out[4 * i] = float(scratch[i].r) * kInv65535;
    out[4 * i + 1] = float(scratch[i].g) * kInv65535;
    out[4 * i + 2] = float(scratch[i].b) * kInv65535;
    out[4 * i + 3] = float(scratch[i].a) * kInv65535;
  }
}

std::string Text(int v) { return std::to_string(v); }

}  // namespace

// Each side must be one to six digits, so atoi cannot overflow, and signs, blanks and a second
// slash are refused: 1/2/3 leaves "2/3" as N. band is written only once every test has passed.
bool ParseBand(const std::string& text, BandSpec& band, std::string* error) {
  const size_t slash = text.find('/');
  auto number = [](const std::string& s, int& v) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
      return false;
    v = std::atoi(s.c_str());
    return true;
  };
  int k = 0, n = 0;
  if (slash == std::string::npos || !number(text.substr(0, slash), k) ||
      !number(text.substr(slash + 1), n) || k < 1 || n < 1 || k > n || n > kMaxSide) {
    if (error) *error = "--band: expected K/N with 1 <= K <= N (like 2/4), not \"" + text + "\"";
    return false;
  }
  band.index = k;
  band.count = n;
  return true;
}

// Rounds up so that a short last block counts: 1080 lines in blocks of 100 give 1179 / 100 = 11.
// The sum is taken in long long because it could overflow an int. blockLines must not be 0.
int BandBlocks(int height, int blockLines) {
  return int((static_cast<long long>(height) + blockLines - 1) / blockLines);
}

void BandLines(int height, int blockLines, const BandSpec& band, int& from, int& to) {
  const long long blocks = BandBlocks(height, blockLines);
  const long long first = blocks * (band.index - 1) / band.count,
                  end = blocks * band.index / band.count;
  from = int(std::min<long long>(first * blockLines, height));
  to = int(std::min<long long>(end * blockLines, height)) - 1;
}

// stem drops only the last extension, so the frame number in out.0001.png stays in the name and
// the bands of different frames do not collide.
std::string BandPath(const std::string& framePath, const BandSpec& band) {
  fs::path p(framePath);
  const std::string name =
      p.stem().string() + ".band" + Text(band.index) + "of" + Text(band.count) + ".vband";
  return (p.parent_path() / name).string();
}

// A pixelSize of 1.5 gives L = 0.5 and scale = 1/5: the centre weighs 0.2 and each of its eight
// neighbours 0.1, together 1. The outermost lines and columns lack neighbours and keep their
// colours.
void ApplyPixelSizeFilter(Bitmap& bm, float pixelSize) {
  // The weights and the order of the sums are the renderer's, so the result is its to the bit.
  const float L = pixelSize - 1.0f;
  float w[9];
  std::fill(w, w + 9, L);
  w[4] = 1.0f;
  const float scale = 1.0f / (1.0f + 8.0f * L);
  const int W = bm.Width();
  std::vector<float> buffers(size_t(3) * 4 * size_t(W));
  float* rows[3] = {buffers.data(), buffers.data() + 4 * W, buffers.data() + 8 * W};
  std::vector<BMM_Color_64> scratch(static_cast<size_t>(W));
  for (int a = 2; a < bm.Height(); ++a) {
    // Line a - 1 is read last because scratch must still hold it afterwards: the loop below
    // replaces only columns 1 to W - 2, and PutPixels writes the edge columns back as they were.
    // Line a - 2 is fetched again on each turn because the previous turn has filtered it.
    ReadFilterLine(bm, a, W, scratch.data(), rows[2]);
    ReadFilterLine(bm, a - 2, W, scratch.data(), rows[0]);
    ReadFilterLine(bm, a - 1, W, scratch.data(), rows[1]);
    for (int i = 1; i + 1 < W; ++i) {
      uint16_t out[4];
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int row = 0; row < 3; ++row)
          for (int d = -1; d <= 1; ++d) sum += w[3 * row + d + 1] * rows[row][4 * (i + d) + c];
        if (scale != 0.0f) sum *= scale;
        out[c] = To16(sum);
      }
      scratch[size_t(i)] = BMM_Color_64(out[0], out[1], out[2], out[3]);
    }
    bm.PutPixels(0, a - 1, W, scratch.data());
  }
}

// Assembles the whole file in memory, so a missing channel returns before path is touched. The
// size, aspect and gamma come from bm; the fields of the same names in info are not read.
bool WriteBandFile(const Bitmap& bm, const BandInfo& info, const std::string& path,
                   std::string* error) {
  const int W = bm.Width();
  // Both ends are inclusive, hence the + 1. An empty band gives 0, and the copies below are then
  // skipped.
  const int lines = info.lineTo - info.lineFrom + 1;
  Writer w;
  w.Raw(kMagic, sizeof kMagic);
  w.Put<int32_t>(info.frame);
  w.Put<int32_t>(info.band.index);
  w.Put<int32_t>(info.band.count);
  w.Put<int32_t>(W);
  w.Put<int32_t>(bm.Height());
  w.Put<int32_t>(info.lineFrom);
  w.Put<int32_t>(info.lineTo);
  w.Put<int32_t>(info.blockLines);
  w.Put<uint32_t>(uint32_t(info.channels));
  w.Put<float>(bm.Aspect());
  w.Put<float>(bm.Gamma());
  w.Put<int32_t>(info.filter.on ? 1 : 0);
  w.Put<float>(info.filter.pixelSize);
  w.Put<int32_t>(info.image.pngDepth == PngDepth::Bits16 ? 16 : 8);
  w.Put<int32_t>(info.image.pngAlpha ? 1 : 0);
  w.Put<int32_t>(info.image.exrPixel == ExrPixel::Float ? 1 : 0);
  w.Put<float>(info.image.displayGamma);
  w.Put<double>(info.renderSeconds);
  // The length precedes the name because the file holds no terminator. ReadBandFile refuses a
  // length above 65536.
  w.Put<uint32_t>(uint32_t(info.image.sceneFile.size()));
  w.Raw(info.image.sceneFile.data(), info.image.sceneFile.size());
  // The record is optional, so a flag goes before it. It is stored as raw struct bytes, which ties
  // the file to the RenderInfo layout of the program that wrote it.
  const RenderInfo* ri = bm.GetRenderInfo();
  w.Put<int32_t>(ri ? 1 : 0);
  if (ri) w.Raw(ri, sizeof *ri);
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  if (lines > 0)
    w.Raw(px.data() + size_t(info.lineFrom) * size_t(W),
          size_t(lines) * size_t(W) * sizeof(BMM_Color_64));
  // Channels follow in rising bit order with no label of their own; the mask in the header is what
  // tells the reader which block is which.
  for (int c = 0; c < GBUFFER_CHANNEL_COUNT; ++c) {
    const ULONG chan = 1u << c;
    if (!(info.channels & chan)) continue;
    const auto* data = static_cast<const uint8_t*>(bm.GetChannel(chan));
    const size_t element = size_t(GBufferChannelElementSize(chan));
    if (!data) {
      if (error)
        *error = path + ": the frame has no " + GBufferChannelName(chan) + " channel to write";
      return false;
    }
    if (lines > 0)
      w.Raw(data + size_t(info.lineFrom) * size_t(W) * element,
            size_t(lines) * size_t(W) * element);
  }
  // Must stay the last field: it hashes all bytes put so far, and the reader takes the final 8
  // bytes as the hash.
  w.Put<uint64_t>(Fnv1a(w.bytes.data(), w.bytes.size()));
  return WriteFileAtomic(path, w.bytes.data(), w.bytes.size(), error);
}

// Checks from the outside in, and later steps lean on earlier ones: BandBlocks divides by block,
// so block must have been found to be at least 1. out is filled along the way, so after false its
// contents are a mixture and not to be used.
bool ReadBandFile(const std::string& path, BandFile& out, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("cannot open the band file: ") + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read the band file");
  // Magic plus hash make 16 bytes, the least a file can have; a shorter one would make the size
  // minus 8 below wrap.
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a Veltra band file");
  uint64_t stored = 0;
  std::memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
  if (stored != Fnv1a(bytes.data(), bytes.size() - 8))
    return fail("the band file is damaged or cut short");
  Reader r(bytes, bytes.size() - 8);
  char magic[8];
  r.Raw(magic, sizeof magic);
  BandInfo& i = out.info;
  int32_t frame, k, n, w, h, from, to, block, filterOn, pngDepth, pngAlpha, exrFloat;
  uint32_t channels;
  float aspect, gamma, pixelSize;
  if (!r.Get(frame) || !r.Get(k) || !r.Get(n) || !r.Get(w) || !r.Get(h) || !r.Get(from) ||
      !r.Get(to) || !r.Get(block) || !r.Get(channels) || !r.Get(aspect) || !r.Get(gamma) ||
      !r.Get(filterOn) || !r.Get(pixelSize) || !r.Get(pngDepth) || !r.Get(pngAlpha) ||
      !r.Get(exrFloat))
    return fail("the band file's header is cut short");
  float displayGamma = 0;
  double seconds = 0;
  uint32_t sceneLength = 0;
  if (!r.Get(displayGamma) || !r.Get(seconds) || !r.Get(sceneLength) || sceneLength > 65536)
    return fail("the band file's header is cut short");
  std::string sceneFile(sceneLength, '\0');
  if (!r.Raw(sceneFile.data(), sceneLength)) return fail("the band file's header is cut short");
  int32_t hasRenderInfo = 0;
  if (!r.Get(hasRenderInfo) || (hasRenderInfo != 0 && hasRenderInfo != 1) ||
      (hasRenderInfo == 1 && !r.Raw(&out.info.renderInfo, sizeof(RenderInfo))))
    return fail("the band file's header is cut short");
  out.info.hasRenderInfo = hasRenderInfo == 1;
  // Phrased as "not within range" so that NaN, which fails both comparisons, is refused as well.
  // The test of pixelSize, aspect and gamma below works the same way.
  if (!(displayGamma > 0.0f && displayGamma <= 100.0f) || !(seconds >= 0.0 && seconds < 1e9))
    return fail("the band file's output settings are out of range");
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    return fail("the band file names a frame of " + Text(w) + "x" + Text(h));
  if (block < 1 || block > kMaxSide)
    return fail("the band file names blocks of " + Text(block) + " lines");
  // With n no larger than the number of blocks, each band owns at least one block, so the line
  // range recomputed below is not empty.
  if (n < 1 || k < 1 || k > n || n > BandBlocks(h, block))
    return fail("the band file names band " + Text(k) + " of " + Text(n));
  if (channels >> GBUFFER_CHANNEL_COUNT)
    return fail("the band file names unknown G-buffer channels");
  if ((pngDepth != 8 && pngDepth != 16) || (pngAlpha != 0 && pngAlpha != 1) ||
      (exrFloat != 0 && exrFloat != 1) || (filterOn != 0 && filterOn != 1) ||
      !(pixelSize >= 1.0f && pixelSize <= 100.0f) || !(aspect > 0.0f) || !(gamma > 0.0f))
    return fail("the band file's output settings are out of range");
  i.frame = frame;
  i.band = {k, n};
  i.width = w;
  i.height = h;
  int eFrom, eTo;
  // MergeBands uses lineFrom as an offset into the bitmap, so the stored range must equal the
  // computed one; otherwise lines could land in another band's place.
  BandLines(h, block, i.band, eFrom, eTo);
  if (from != eFrom || to != eTo)
    return fail("band " + Text(k) + " of " + Text(n) + " holds lines " + Text(from) + "-" +
                Text(to) + ", not " + Text(eFrom) + "-" + Text(eTo));
  i.lineFrom = from;
  i.lineTo = to;
  i.blockLines = block;
  i.channels = channels;
  i.aspect = aspect;
  i.gamma = gamma;
  i.filter = {filterOn == 1, pixelSize};
  i.image.pngDepth = pngDepth == 16 ? PngDepth::Bits16 : PngDepth::Bits8;
  i.image.pngAlpha = pngAlpha == 1;
  i.image.exrPixel = exrFloat == 1 ? ExrPixel::Float : ExrPixel::Half;
  i.image.displayGamma = displayGamma;
  i.image.sceneFile = sceneFile;
  i.renderSeconds = seconds;
  const size_t pixels = size_t(to - from + 1) * size_t(w);
  out.path = path;
  out.pixels.resize(pixels);
  if (!r.Raw(out.pixels.data(), pixels * sizeof(BMM_Color_64)))
    return fail("the band file's pixels are cut short");
  out.channelData.clear();
  for (int c = 0; c < GBUFFER_CHANNEL_COUNT; ++c) {
    const ULONG chan = 1u << c;
    if (!(channels & chan)) continue;
    std::vector<uint8_t> data(pixels * size_t(GBufferChannelElementSize(chan)));
    if (!r.Raw(data.data(), data.size()))
      return fail(std::string("the band file's ") + GBufferChannelName(chan) +
                  " channel is cut short");
    out.channelData.push_back(std::move(data));
  }
  // Bytes left over mean that the header and the contents disagree, for instance about the width
  // or the channel mask.
  if (!r.AtEnd()) return fail("the band file holds more than its header says");
  return true;
}

// Takes the bands in whatever order they are given and measures them against the first one.
// renderSeconds is not compared, since it belongs to the single band. The caller owns the returned
// bitmap.
Bitmap* MergeBands(const std::vector<BandFile>& bands, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return static_cast<Bitmap*>(nullptr);
  };
  if (bands.empty()) return fail("no band files to merge");
  const BandInfo& first = bands.front().info;
  const std::string firstName = bands.front().path;
  std::vector<const BandFile*> byIndex(size_t(first.band.count), nullptr);
  for (const BandFile& b : bands) {
    const BandInfo& i = b.info;
    auto differs = [&](const std::string& what) {
      return fail(b.path + ": " + what + " differs from " + firstName +
                  "'s: the bands are not of one frame");
    };
    if (i.frame != first.frame) return differs("the frame (" + Text(i.frame) + ")");
    if (i.band.count != first.band.count)
      return differs("the band count (" + Text(i.band.count) + ")");
    if (i.width != first.width || i.height != first.height)
      return differs("the size (" + Text(i.width) + "x" + Text(i.height) + ")");
    if (i.channels != first.channels) return differs("the set of G-buffer channels");
    if (i.blockLines != first.blockLines) return differs("the renderer's zbufLines");
    if (i.aspect != first.aspect || i.gamma != first.gamma || i.filter.on != first.filter.on ||
        i.filter.pixelSize != first.filter.pixelSize || i.image.pngDepth != first.image.pngDepth ||
        i.image.pngAlpha != first.image.pngAlpha || i.image.exrPixel != first.image.exrPixel ||
        i.image.displayGamma != first.image.displayGamma ||
        i.image.sceneFile != first.image.sceneFile)
      return differs("the output settings");
    // The band count has been compared by now, so an index that ReadBandFile accepted falls inside
    // byIndex. slot refers to the vector's element, and setting it is what marks the band as
    // present.
    const BandFile*& slot = byIndex[size_t(i.band.index - 1)];
    if (slot)
      return fail(b.path + ": band " + Text(i.band.index) + " of " + Text(i.band.count) +
                  " is given twice (also " + slot->path + ")");
    slot = &b;
  }
  std::string missing;
  for (size_t k = 0; k < byIndex.size(); ++k)
    if (!byIndex[k]) missing += (missing.empty() ? "" : ", ") + Text(int(k) + 1);
  if (!missing.empty())
    return fail("frame " + Text(first.frame) + ": band" +
                (missing.find(',') == std::string::npos ? " " : "s ") + missing + " of " +
                Text(first.band.count) + " missing");

  BitmapInfo bi;
  bi.width = first.width;
  bi.height = first.height;
  bi.aspect = first.aspect;
  bi.gamma = first.gamma;
  // The bitmap is freed through DeleteThis, so a plain delete would not do. The guard frees it if
  // a later step throws, until release hands it to the caller.
  std::unique_ptr<Bitmap, void (*)(Bitmap*)> bm(TheManager()->Create(bi),
                                                [](Bitmap* b) { b->DeleteThis(); });
  if (first.hasRenderInfo) *bm->AllocRenderInfo() = first.renderInfo;
  bm->SetChannelsRequired(first.channels);
  bm->CreateChannels(first.channels);
  const size_t W = size_t(first.width);
  for (const BandFile* b : byIndex) {
    const size_t base = size_t(b->info.lineFrom) * W;
    std::copy(b->pixels.begin(), b->pixels.end(), bm->Pixels().begin() + std::ptrdiff_t(base));
    size_t next = 0;
    for (int c = 0; c < GBUFFER_CHANNEL_COUNT; ++c) {
      const ULONG chan = 1u << c;
      if (!(first.channels & chan)) continue;
      auto* data = static_cast<uint8_t*>(bm->GetChannel(chan));
      // next counts only the channels present: with bits 0 and 3 set, bit 3 is found at
      // channelData[1].
      const std::vector<uint8_t>& src = b->channelData[next++];
      std::copy(src.begin(), src.end(), data + base * size_t(GBufferChannelElementSize(chan)));
    }
  }
  // Has to wait for the last band, because the lines at a band's edge are summed with lines of the
  // neighbouring band.
  if (first.filter.on) ApplyPixelSizeFilter(*bm, first.filter.pixelSize);
  return bm.release();
}

// Fills only the band, block, line and filter fields of info; the rest stays as the caller set it.
// The renderer's parameters are changed only at the end, after the checks have passed.
bool SetUpBandRender(Renderer& renderer, const BandSpec& band, int height, bool fieldRender,
                     BandInfo& info, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "--band " + Text(band.index) + "/" + Text(band.count) + ": " + what;
    return false;
  };
  auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  std::string pixelSize, overImage, imageBlur, zbufLines;
  // The answer for regionEnabled is overwritten by renderOverImage's further down, so that first
  // read only finds out whether the renderer knows the name.
  if (!names || !names->GetParameter("regionEnabled", overImage) ||
      !names->GetParameter("pixelSize", pixelSize) ||
      !names->GetParameter("zbufLines", zbufLines) ||
      !names->GetParameter("renderOverImage", overImage) ||
      !names->GetParameter("imageMotionBlur", imageBlur))
    return fail("the renderer has no region lines to render bands with");
  // Image motion blur smears pixels across lines after the frame is rendered: a band cannot
  // show what its neighbours blur into it.
  if (imageBlur != "0")
    return fail("image motion blur (imageMotionBlur) works on the whole frame: render it whole");
  float size = 1.0f;
  const auto parsed = std::from_chars(pixelSize.data(), pixelSize.data() + pixelSize.size(), size);
  if (parsed.ec != std::errc()) return fail("the renderer answers pixelSize \"" + pixelSize + "\"");
  int block = 0;
  const auto parsedLines =
      std::from_chars(zbufLines.data(), zbufLines.data() + zbufLines.size(), block);
  if (parsedLines.ec != std::errc() || block < 1)
    return fail("the renderer answers zbufLines \"" + zbufLines + "\"");
  const int blocks = BandBlocks(height, block);
  // A frame of 480 lines with zbufLines=200 has 3 runs, so 2/4 is refused here while 2/3 goes on.
  if (band.count > blocks)
    return fail("the renderer renders the " + Text(height) + " lines of a frame in " +
                Text(blocks) + " run" + (blocks == 1 ? "" : "s") + " of zbufLines=" + Text(block) +
                " lines, and a band is made of whole runs: at most " + Text(blocks) + " band" +
                (blocks == 1 ? "" : "s") + " (a lower zbufLines allows more)");
  info.band = band;
  info.blockLines = block;
  BandLines(height, block, band, info.lineFrom, info.lineTo);
  info.filter.on = size > 1.0f && overImage == "0" && !fieldRender;
  // When the filter is off, 1.0 is stored whatever the renderer answered, which keeps the value
  // inside the range ReadBandFile accepts.
  info.filter.pixelSize = info.filter.on ? size : 1.0f;
  std::string why;
  // The chain stops at the first parameter refused, so why holds that one's message; parameters
  // set before it are not put back.
  const bool set = names->SetParameter("regionEnabled", "1", why) &&
                   names->SetParameter("regionFrom", Text(info.lineFrom).c_str(), why) &&
                   names->SetParameter("regionTo", Text(info.lineTo).c_str(), why) &&
                   (!info.filter.on || names->SetParameter("pixelSize", "1", why));
  if (!set) return fail(why);
  return true;
}

}  // namespace veltra::app
