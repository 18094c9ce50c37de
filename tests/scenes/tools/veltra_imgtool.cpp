// veltra_imgtool: reads a rendered PNG or EXR back (colour and every G-buffer channel, through the
// host's image reader) for the scene tests.
//
//   veltra_imgtool info FILE                  size and the channels present
//   veltra_imgtool probe FILE X Y             every channel's value at pixel (X, Y)
//   veltra_imgtool has FILE CHANNEL...        exit 0 when every channel is present
//   veltra_imgtool check FILE EXPR...         exit 0 when every expression holds
//   veltra_imgtool diff A B [TOL] [CHANNELS]  exit 0 when the images differ by at most TOL
//                                             (default 0) in every listed channel (default all
//                                             channels of A)
//   veltra_imgtool hash FILE                  a hash of the size and every channel's values (not
//                                             the file's metadata), to compare renders bit for bit
//   veltra_imgtool meta FILE [KEY=REGEX...]   the file's metadata, one KEY=VALUE a line; with
//                                             KEY=REGEX arguments exit 0 when every KEY is there
//                                             and its value matches REGEX (ECMAScript, searched)
//
// Channels: R G B A (0..1, the values the file holds: a PNG's encoded ones), Z (the file's
// positive depth, FLT_MAX where nothing was hit), MaterialID, NodeID, UV.U, UV.V, N.X N.Y N.Z (the
// decompressed normal), RealPixel.R/G/B, Coverage (0..1), Background.R/G/B (0..1), RenderID. An
// expression is
//   VALUE OP NUMBER[~TOL]
// with VALUE one of CH(x,y), mean(CH), min(CH), max(CH), or those over a rectangle
// mean(CH,x0,y0,x1,y1) (inclusive), and OP one of = != < <= > >= (= and != compare within TOL,
// default 1e-6). Examples: "R(10,20)=0.5~0.01", "max(A)=0", "mean(Z,0,0,9,9)<100".
// Exit codes: 0 holds, 1 does not hold (each failure is printed), 2 bad usage or unreadable file.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/image_io.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::map<std::string, std::vector<double>> channels;  // by name, row-major, top line first
  std::vector<std::string> order;
  void Add(const std::string& name, std::vector<double> plane) {
    order.push_back(name);
    channels[name] = std::move(plane);
  }
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "veltra_imgtool: %s\n", why.c_str());
  std::exit(2);
}

Image Load(const std::string& path) {
  std::string error;
  std::unique_ptr<Bitmap> bm(ReadImage(path, &error));
  if (!bm) Usage(error);
  Image img;
  img.width = bm->Width();
  img.height = bm->Height();
  const size_t n = size_t(img.width) * size_t(img.height);
  const std::vector<BMM_Color_64>& px = bm->Pixels();
  const char* rgba[4] = {"R", "G", "B", "A"};
  for (int k = 0; k < 4; ++k) {
    std::vector<double> p(n);
    for (size_t i = 0; i < n; ++i) {
      const BMM_Color_64& c = px[i];
      p[i] = (k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a) / 65535.0;
    }
    img.Add(rgba[k], std::move(p));
  }
  auto plane = [&](auto get) {
    std::vector<double> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = get(i);
    return p;
  };
  // The reader hands the depth over in the host's convention (negative, -1e30 for nothing hit);
  // the file's is its negation, FLT_MAX for nothing hit (read back as -1e30).
  if (auto* z = static_cast<const float*>(bm->GetChannel(BMM_CHAN_Z)))
    img.Add("Z", plane([&](size_t i) { return z[i] <= -1e30f ? double(FLT_MAX) : -double(z[i]); }));
  if (auto* m = static_cast<const UBYTE*>(bm->GetChannel(BMM_CHAN_MTL_ID)))
    img.Add("MaterialID", plane([&](size_t i) { return double(m[i]); }));
  if (auto* m = static_cast<const uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_ID)))
    img.Add("NodeID", plane([&](size_t i) { return double(m[i]); }));
  if (auto* uv = static_cast<const float*>(bm->GetChannel(BMM_CHAN_UV))) {
    img.Add("UV.U", plane([&](size_t i) { return double(uv[2 * i]); }));
    img.Add("UV.V", plane([&](size_t i) { return double(uv[2 * i + 1]); }));
  }
  if (auto* nrm = static_cast<const ULONG*>(bm->GetChannel(BMM_CHAN_NORMAL))) {
    img.Add("N.X", plane([&](size_t i) { return double(DeCompressNormal(nrm[i]).x); }));
    img.Add("N.Y", plane([&](size_t i) { return double(DeCompressNormal(nrm[i]).y); }));
    img.Add("N.Z", plane([&](size_t i) { return double(DeCompressNormal(nrm[i]).z); }));
  }
  if (auto* rp = static_cast<const RealPixel*>(bm->GetChannel(BMM_CHAN_REALPIX))) {
    for (int k = 0; k < 3; ++k)
      img.Add(std::string("RealPixel.") + rgba[k], plane([&](size_t i) {
                float r, g, b;
                ExpandRealPixel(rp[i], r, g, b);
                return double(k == 0 ? r : k == 1 ? g : b);
              }));
  }
  if (auto* c = static_cast<const UBYTE*>(bm->GetChannel(BMM_CHAN_COVERAGE)))
    img.Add("Coverage", plane([&](size_t i) { return c[i] / 255.0; }));
  if (auto* bg = static_cast<const Color24*>(bm->GetChannel(BMM_CHAN_BG))) {
    img.Add("Background.R", plane([&](size_t i) { return bg[i].r / 255.0; }));
    img.Add("Background.G", plane([&](size_t i) { return bg[i].g / 255.0; }));
    img.Add("Background.B", plane([&](size_t i) { return bg[i].b / 255.0; }));
  }
  if (auto* id = static_cast<const uint16_t*>(bm->GetChannel(BMM_CHAN_NODE_RENDER_ID)))
    img.Add("RenderID", plane([&](size_t i) { return double(id[i]); }));
  return img;
}

const std::vector<double>& Channel(const Image& img, const std::string& name,
                                   const std::string& file) {
  auto it = img.channels.find(name);
  if (it == img.channels.end()) {
    std::string have;
    for (const std::string& c : img.order) have += " " + c;
    Usage(file + " has no channel " + name + " (it has:" + have + ")");
  }
  return it->second;
}

int ToInt(const std::string& s, const std::string& what) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end) Usage("bad " + what + " \"" + s + "\"");
  return int(v);
}

double ToNumber(const std::string& s, const std::string& what) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end) Usage("bad " + what + " \"" + s + "\"");
  return v;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t a = 0;
  for (size_t b; (b = s.find(sep, a)) != std::string::npos; a = b + 1)
    out.push_back(s.substr(a, b - a));
  out.push_back(s.substr(a));
  return out;
}

// The value an expression's left side names.
double Value(const Image& img, const std::string& file, const std::string& text) {
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close != text.size() - 1) Usage("bad value \"" + text + "\"");
  const std::string head = text.substr(0, open);
  const std::vector<std::string> args = Split(text.substr(open + 1, close - open - 1), ',');
  const bool reduce = head == "mean" || head == "min" || head == "max";
  const std::string ch = reduce ? args[0] : head;
  const std::vector<double>& p = Channel(img, ch, file);
  auto at = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height)
      Usage("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the " +
            std::to_string(img.width) + "x" + std::to_string(img.height) + " image");
    return p[size_t(y) * size_t(img.width) + size_t(x)];
  };
  if (!reduce) {
    if (args.size() != 2) Usage("expected CH(x,y) in \"" + text + "\"");
    return at(ToInt(args[0], "x"), ToInt(args[1], "y"));
  }
  int x0 = 0, y0 = 0, x1 = img.width - 1, y1 = img.height - 1;
  if (args.size() == 5) {
    x0 = ToInt(args[1], "x0");
    y0 = ToInt(args[2], "y0");
    x1 = ToInt(args[3], "x1");
    y1 = ToInt(args[4], "y1");
  } else if (args.size() != 1) {
    Usage("expected " + head + "(CH) or " + head + "(CH,x0,y0,x1,y1) in \"" + text + "\"");
  }
  double sum = 0, lo = 1e300, hi = -1e300;
  long count = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double v = at(x, y);
      sum += v;
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
      ++count;
    }
  if (!count) Usage("empty rectangle in \"" + text + "\"");
  return head == "mean" ? sum / double(count) : head == "min" ? lo : hi;
}

bool Check(const Image& img, const std::string& file, const std::string& expr) {
  // The comparison follows the value's closing parenthesis.
  const size_t close = expr.rfind(')');
  const size_t at = expr.find_first_of("<>=!", close == std::string::npos ? 0 : close + 1);
  if (at == std::string::npos || close == std::string::npos)
    Usage("no comparison in \"" + expr + "\"");
  const bool two = expr[at] != '=' && at + 1 < expr.size() && expr[at + 1] == '=';
  const std::string op = expr.substr(at, two ? 2 : 1);
  if (op == "!") Usage("bad comparison in \"" + expr + "\"");
  std::string rhs = expr.substr(at + op.size());
  double tol = 1e-6;
  if (const size_t t = rhs.find('~'); t != std::string::npos) {
    tol = ToNumber(rhs.substr(t + 1), "tolerance");
    rhs = rhs.substr(0, t);
  }
  const double want = ToNumber(rhs, "number");
  const double v = Value(img, file, expr.substr(0, at));
  bool ok = false;
  if (op == "=")
    ok = std::fabs(v - want) <= tol;
  else if (op == "!=")
    ok = std::fabs(v - want) > tol;
  else if (op == "<")
    ok = v < want;
  else if (op == "<=")
    ok = v <= want;
  else if (op == ">")
    ok = v > want;
  else
    ok = v >= want;
  if (!ok) std::printf("%s: %s does not hold: the value is %.9g\n", file.c_str(), expr.c_str(), v);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 2) Usage("usage: veltra_imgtool info|probe|has|check|diff|hash|meta FILE ...");
  const std::string cmd = a[0];
  if (cmd == "meta") {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
    if (!ReadImageMetadata(a[1], entries, &error)) Usage(error);
    if (a.size() == 2) {
      for (const auto& [k, v] : entries) std::printf("%s=%s\n", k.c_str(), v.c_str());
      return 0;
    }
    bool ok = true;
    for (size_t i = 2; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) Usage("expected KEY=REGEX, not \"" + a[i] + "\"");
      const std::string key = a[i].substr(0, eq);
      const std::regex re(a[i].substr(eq + 1));
      auto it = std::find_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return e.first == key; });
      if (it == entries.end()) {
        std::printf("%s: no metadata %s\n", a[1].c_str(), key.c_str());
        ok = false;
      } else if (!std::regex_search(it->second, re)) {
        std::printf("%s: %s=%s does not match %s\n", a[1].c_str(), key.c_str(), it->second.c_str(),
                    a[i].substr(eq + 1).c_str());
        ok = false;
      }
    }
    return ok ? 0 : 1;
  }
  const Image img = Load(a[1]);
  if (cmd == "info") {
    std::printf("%dx%d", img.width, img.height);
    for (const std::string& c : img.order) std::printf(" %s", c.c_str());
    std::printf("\n");
    return 0;
  }
  if (cmd == "probe") {
    if (a.size() != 4) Usage("usage: veltra_imgtool probe FILE X Y");
    const std::string x = a[2], y = a[3];
    for (const std::string& c : img.order)
      std::printf("%s=%.9g ", c.c_str(), Value(img, a[1], c + "(" + x + "," + y + ")"));
    std::printf("\n");
    return 0;
  }
  if (cmd == "hash") {
    // FNV-1a, 64 bits, over the size, then each channel's name and values in file order.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
      const auto* b = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&img.width, sizeof img.width);
    mix(&img.height, sizeof img.height);
    for (const std::string& c : img.order) {
      mix(c.data(), c.size());
      const std::vector<double>& p = img.channels.at(c);
      mix(p.data(), p.size() * sizeof(double));
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
  }
  if (cmd == "has") {
    for (size_t i = 2; i < a.size(); ++i)
      if (!img.channels.count(a[i])) {
        std::printf("%s: no channel %s\n", a[1].c_str(), a[i].c_str());
        return 1;
      }
    return 0;
  }
  if (cmd == "check") {
    bool ok = true;
    for (size_t i = 2; i < a.size(); ++i) ok = Check(img, a[1], a[i]) && ok;
    return ok ? 0 : 1;
  }
  if (cmd == "diff") {
    if (a.size() < 3) Usage("usage: veltra_imgtool diff A B [TOL] [CHANNELS]");
    const Image other = Load(a[2]);
    const double tol = a.size() > 3 ? ToNumber(a[3], "tolerance") : 0.0;
    if (img.width != other.width || img.height != other.height) {
      std::printf("%s is %dx%d, %s is %dx%d\n", a[1].c_str(), img.width, img.height, a[2].c_str(),
                  other.width, other.height);
      return 1;
    }
    const std::vector<std::string> chans = a.size() > 4 ? Split(a[4], ',') : img.order;
    bool ok = true;
    for (const std::string& c : chans) {
      const std::vector<double>& p = Channel(img, c, a[1]);
      const std::vector<double>& q = Channel(other, c, a[2]);
      double worst = 0;
      size_t where = 0;
      for (size_t i = 0; i < p.size(); ++i) {
        const double d = std::isnan(p[i]) != std::isnan(q[i]) ? INFINITY : std::fabs(p[i] - q[i]);
        if (d > worst) {
          worst = d;
          where = i;
        }
      }
      if (worst > tol) {
        std::printf("channel %s differs by %.9g at (%zu, %zu)\n", c.c_str(), worst,
                    where % size_t(img.width), where / size_t(img.width));
        ok = false;
      }
    }
    return ok ? 0 : 1;
  }
  Usage("unknown command \"" + cmd + "\"");
}
