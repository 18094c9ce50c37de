// Wavefront OBJ and MTL through tinyobjloader.
//
// tinyobjloader reads numbers leniently ("abc" as 0, "1e309" as infinity), so the text of both
// files is scanned first: every number of a vertex, normal, texture coordinate and material
// statement must be one that fits a float, or the import fails naming the file and the line.
// Material values outside their range are clamped with a warning. Polygons are split here by
// ear clipping on their best-fit plane, so concave ones keep their shape.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <streambuf>
#include <unordered_map>

#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "loaders/mesh_import.h"
#include "loaders/obj_parse.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

Color Rgb(const tinyobj::real_t c[3]) { return Color(float(c[0]), float(c[1]), float(c[2])); }

float Clamp01(float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); }

// Text as the reader takes it: UTF-8 without a byte-order mark. Files that start with a UTF-16
// byte-order mark are converted (unpaired surrogates become U+FFFD).
std::string Utf8(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return text.substr(3);
  const bool le = text.rfind("\xFF\xFE", 0) == 0, be = text.rfind("\xFE\xFF", 0) == 0;
  if (!le && !be) return text;
  std::string out;
  out.reserve(text.size() / 2);
  auto unit = [&](size_t i) {
    const unsigned a = static_cast<unsigned char>(text[i]),
                   b = static_cast<unsigned char>(text[i + 1]);
    return le ? a | (b << 8) : (a << 8) | b;
  };
  auto put = [&](unsigned c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)),
          out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)),
          out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    unsigned c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    put(c);
  }
  return out;
}

std::string ReadText(const std::string& path, const char* what) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw SceneError(path + ": cannot open the " + what + " file");
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  f.seekg(0, std::ios::beg);
  std::string text(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0) f.read(text.data(), size);
  if (!f || f.gcount() != size) throw SceneError(path + ": cannot read the " + what + " file");
  return Utf8(std::move(text));
}

// An input stream over text in memory (tinyobjloader reads streams), without a copy.
class TextBuf : public std::streambuf {
 public:
  explicit TextBuf(const std::string& text) {
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether [p, e) is a number as OBJ and MTL files write them (sign, digits, a point, an
// exponent) and fits a float. "NotNumber" covers nan, inf and every other word.
enum class Number { Ok, NotNumber, OutOfRange };
Number CheckNumber(const char* p, const char* e) {
  const char* s = p;
  if (p < e && (*p == '+' || *p == '-')) ++p;
  int digits = 0, intDigits = 0;
  while (p < e && IsDigit(*p)) ++p, ++digits;
  intDigits = digits;
  if (p < e && *p == '.') {
    ++p;
    while (p < e && IsDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return Number::NotNumber;
  bool exponent = false;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    int expDigits = 0;
    while (p < e && IsDigit(*p)) ++p, ++expDigits;
    if (expDigits == 0) return Number::NotNumber;
    exponent = true;
  }
  if (p != e) return Number::NotNumber;
  if (exponent || intDigits > 38) {  // the rare numbers that may not fit: convert them
    const std::string token(s, e);
    const double d = std::strtod(token.c_str(), nullptr);
    if (!(std::fabs(d) <= double(FLT_MAX))) return Number::OutOfRange;
  }
  return Number::Ok;
}

// One line of a file being scanned: its statement and its words.
struct Line {
  const char* begin;
  const char* end;
  int number;
  std::string Keyword() const {
    const char* e = begin;
    while (e < end && !IsBlank(*e)) ++e;
    return std::string(begin, e);
  }
};

// Calls f for every line that holds a statement (leading blanks, comments and empty lines
// skipped).
template <typename F>
void ForEachStatement(const std::string& text, F&& f) {
  const char* p = text.data();
  const char* end = p + text.size();
  int number = 0;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* e = nl ? nl : end;
    ++number;
    while (p < e && IsBlank(*p)) ++p;
    if (p < e && *p != '#') f(Line{p, e, number});
    p = e + 1;
  }
}

// Scans the numbers of a statement: from the second word to the end or a comment. Calls
// value(index, begin, end) for each; answers the count.
template <typename F>
int ForEachValue(const Line& line, F&& value) {
  const char* p = line.begin;
  while (p < line.end && !IsBlank(*p)) ++p;
  int n = 0;
  for (;;) {
    while (p < line.end && IsBlank(*p)) ++p;
    if (p >= line.end || *p == '#') return n;
    const char* s = p;
    while (p < line.end && !IsBlank(*p)) ++p;
    value(n++, s, p);
  }
}

[[noreturn]] void BadLine(const std::string& path, int line, const std::string& what) {
  throw SceneError(path + ":" + std::to_string(line) + ": " + what);
}

// Every word of the statement from the second on must be a number; answers how many there are.
int CheckNumbers(const std::string& path, const Line& line, const char* keyword,
                 double* values = nullptr, int maxValues = 0) {
  return ForEachValue(line, [&](int i, const char* s, const char* e) {
    switch (CheckNumber(s, e)) {
      case Number::Ok:
        break;
      case Number::NotNumber:
        BadLine(path, line.number,
                std::string(keyword) + ": \"" + std::string(s, e) + "\" is not a number");
      case Number::OutOfRange:
        BadLine(path, line.number,
                std::string(keyword) + ": " + std::string(s, e) + " is out of range");
    }
    if (i < maxValues) values[i] = std::strtod(std::string(s, e).c_str(), nullptr);
  });
}

// A line the scan refuses: its number in the text scanned and what is wrong.
struct ObjLineError {
  int line;
  std::string what;
};

// What the scan of an OBJ file found.
struct ObjScan {
  bool anyStatement = false;  // at least one line reads as an OBJ statement
};

// Checks the numbers of the vertex statements (v, vn, vt) and notes whether anything reads as
// an OBJ statement. This runs over every byte of files of a hundred megabytes, so it reads the
// text in one pass without bounds checks: a line ends at '\n' or at the string's closing '\0'.
// [p, end) holds whole lines; answers how many, or throws the first line it refuses (numbered
// from 1 in [p, end)).
int ScanObj(const char* p, const char* const end, ObjScan& scan) {
  int number = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  auto digit = [](char c) { return unsigned(c - '0') < 10u; };
  auto endOfWord = [&](char c) { return blank(c) || c == '\n' || c == '\0' || c == '#'; };
  while (p < end) {
    ++number;
    const char* line = p;
    while (blank(*p)) ++p;
    const char* keyword = nullptr;
    int least = 0, most = 0;
    if (p[0] == 'v') {
      if (blank(p[1])) {
        keyword = "v", least = 3, most = 7, p += 1;  // x y z [w] or x y z r g b
      } else if (p[1] == 'n' && blank(p[2])) {
        keyword = "vn", least = 3, most = 3, p += 2;
      } else if (p[1] == 't' && blank(p[2])) {
        keyword = "vt", least = 1, most = 3, p += 2;
      } else if (p[1] == 'w' && blank(p[2])) {
        // skin weights: a vertex index, then joint/weight pairs; the reader turns the indices
        // into ints, so they must fit one
        keyword = "vw", least = 1, most = INT_MAX, p += 2;
      }
    }
    if (!keyword) {
      if (!scan.anyStatement && *p != '#' && *p != '\n' && *p != '\0') {
        static const char* const kKeywords[] = {
            "v",      "vt",     "vn",  "vp",   "f",     "l",    "p",    "o",   "g",  "s",  "usemtl",
            "mtllib", "cstype", "deg", "curv", "curv2", "surf", "parm", "end", "mg", "lod"};
        const char* e = p;
        while (!endOfWord(*e)) ++e;
        const std::string k(p, e);
        for (const char* known : kKeywords)
          if (k == known) scan.anyStatement = true;
      }
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      p = nl ? nl + 1 : end;
      continue;
    }
    scan.anyStatement = true;
    int n = 0;
    for (;;) {
      while (blank(*p)) ++p;
      if (*p == '\n' || *p == '\0' || *p == '#') break;
      // sign, digits, a point and digits, an exponent: at least one digit before the exponent
      const char* s = p;
      if (*p == '+' || *p == '-') ++p;
      const char* d = p;
      while (digit(*p)) ++p;
      const char* intEnd = p;
      if (*p == '.') {
        ++p;
        while (digit(*p)) ++p;
      }
      bool ok = p - d > (*intEnd == '.' ? 1 : 0), big = intEnd - d > 38;
      if (ok && (*p == 'e' || *p == 'E')) {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        const char* e = p;
        while (digit(*p)) ++p;
        ok = p > e;
        big = true;
      }
      if (!ok || !endOfWord(*p)) {
        while (!endOfWord(*p)) ++p;
        throw ObjLineError{
            number, std::string(keyword) + ": \"" + std::string(s, p) + "\" is not a number"};
      }
      if (big && CheckNumber(s, p) == Number::OutOfRange)
        throw ObjLineError{number,
                           std::string(keyword) + ": " + std::string(s, p) + " is out of range"};
      if (keyword[1] == 'w' &&
          !(std::fabs(std::strtod(std::string(s, p).c_str(), nullptr)) < 2147483647.0))
        throw ObjLineError{number,
                           std::string(keyword) + ": " + std::string(s, p) + " is out of range"};
      ++n;
    }
    if (n < least || n > most) {
      const std::string want = least == most
                                   ? std::to_string(least)
                                   : std::to_string(least) + " to " + std::to_string(most);
      throw ObjLineError{number, std::string(keyword) + ": expected " + want + " numbers, found " +
                                     std::to_string(n)};
    }
    (void)line;
    if (*p == '#') {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      p = nl ? nl + 1 : end;
    } else {
      p += *p == '\n' ? 1 : 0;
      if (*p == '\0' && p >= end) break;
    }
  }
  return number;
}

// ScanObj on pieces of the text, one thread each; the error of the first line that has one.
void ScanObjPieces(const std::string& path, const std::string& text, ObjScan& scan) {
  // A NUL byte ends a line for the scan: such text is scanned whole, so its line numbers stay.
  const std::vector<size_t> starts =
      std::memchr(text.data(), '\0', text.size()) ? std::vector<size_t>{0} : ObjPieces(text, 0);
  const size_t n = starts.size();
  std::vector<ObjScan> scans(n);
  std::vector<int> lines(n, 0);
  std::vector<std::unique_ptr<ObjLineError>> errors(n);
  auto scanPiece = [&](size_t k) {
    try {
      lines[k] = ScanObj(text.c_str() + starts[k],
                         text.c_str() + (k + 1 < n ? starts[k + 1] : text.size()), scans[k]);
    } catch (const ObjLineError& e) {
      errors[k] = std::make_unique<ObjLineError>(e);
    }
  };
  ForEachPiece(n, scanPiece);
  // The pieces before the first error were scanned whole: their lines number the error's.
  int before = 0;
  for (size_t k = 0; k < n; ++k) {
    if (errors[k]) BadLine(path, before + errors[k]->line, errors[k]->what);
    before += lines[k];
    scan.anyStatement |= scans[k].anyStatement;
  }
}

// The corners of every "f" line with at least three, in file order (the faces the reader keeps).
std::vector<size_t> FaceCornerCounts(const std::string& text) {
  std::vector<size_t> counts;
  ForEachStatement(text, [&](const Line& line) {
    if (line.end - line.begin < 2 || line.begin[0] != 'f' || !IsBlank(line.begin[1])) return;
    const size_t n = size_t(ForEachValue(line, [](int, const char*, const char*) {}));
    if (n >= 3) counts.push_back(n);
  });
  return counts;
}

// MTL statements with numbers, how many each takes, and their ranges.
struct MtlValue {
  const char* keyword;
  int least, most;
  enum Kind { Colour, Unit, NonNegative, Positive, Any } kind;
};
const MtlValue kMtlValues[] = {
    {"Ka", 1, 3, MtlValue::Colour},
    {"Kd", 1, 3, MtlValue::Colour},
    {"Ks", 1, 3, MtlValue::Colour},
    {"Ke", 1, 3, MtlValue::Colour},
    {"Kt", 1, 3, MtlValue::Colour},
    {"Tf", 1, 3, MtlValue::Colour},
    {"Ns", 1, 1, MtlValue::NonNegative},
    {"Ni", 1, 1, MtlValue::Positive},
    {"d", 1, 1, MtlValue::Unit},
    {"Tr", 1, 1, MtlValue::Unit},
    {"illum", 1, 1, MtlValue::NonNegative},
    {"Pr", 1, 1, MtlValue::Unit},
    {"Pm", 1, 1, MtlValue::Unit},
    {"Ps", 1, 1, MtlValue::Unit},
    {"Pc", 1, 1, MtlValue::Unit},
    {"Pcr", 1, 1, MtlValue::Unit},
    {"aniso", 1, 1, MtlValue::Unit},
    {"anisor", 1, 1, MtlValue::Any},
};

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Checks the numbers of an MTL file; values outside their range get a warning here and are
// clamped on the material after tinyobjloader has read it (ClampMaterial).
void ScanMtl(const std::string& path, const std::string& text, std::vector<std::string>& warnings) {
  ForEachStatement(text, [&](const Line& line) {
    const std::string k = line.Keyword();
    for (const MtlValue& v : kMtlValues) {
      if (k != v.keyword) continue;
      double values[3] = {0, 0, 0};
      const int n = CheckNumbers(path, line, v.keyword, values, 3);
      if (n < v.least || n > v.most) {
        const std::string want = v.least == v.most
                                     ? std::to_string(v.least)
                                     : std::to_string(v.least) + " to " + std::to_string(v.most);
        BadLine(path, line.number,
                k + ": expected " + want + (v.most == 1 ? " number" : " numbers") + ", found " +
                    std::to_string(n));
      }
      const std::string at = path + ":" + std::to_string(line.number) + ": " + k + " ";
      for (int i = 0; i < n; ++i) {
        const double x = values[i];
        switch (v.kind) {
          case MtlValue::Colour:
            if (x < 0) warnings.push_back(at + Num(x) + " is below 0; clamped to 0");
            break;
          case MtlValue::Unit:
            if (x < 0 || x > 1)
              warnings.push_back(at + Num(x) + " is outside 0..1; clamped to " +
                                 (x < 0 ? "0" : "1"));
            break;
          case MtlValue::NonNegative:
            if (x < 0) warnings.push_back(at + Num(x) + " is below 0; clamped to 0");
            break;
          case MtlValue::Positive:
            if (x < 0) warnings.push_back(at + Num(x) + " is below 0; ignored");
            break;
          case MtlValue::Any:
            break;
        }
      }
      return;
    }
  });
}

void ClampMaterial(tinyobj::material_t& m) {
  for (tinyobj::real_t* c : {m.ambient, m.diffuse, m.specular, m.transmittance, m.emission})
    for (int i = 0; i < 3; ++i) c[i] = std::fmax(c[i], tinyobj::real_t(0));
  m.dissolve = Clamp01(float(m.dissolve));
  m.shininess = std::fmax(m.shininess, tinyobj::real_t(0));
  if (m.ior < 0) m.ior = 0;
  if (m.illum < 0) m.illum = 0;
  for (tinyobj::real_t* u : {&m.roughness, &m.metallic, &m.sheen, &m.clearcoat_thickness,
                             &m.clearcoat_roughness, &m.anisotropy})
    *u = Clamp01(float(*u));
}

// Reads the MTL files an OBJ names, beside the OBJ, with the checks above.
class MtlReader : public tinyobj::MaterialReader {
 public:
  MtlReader(std::string dir, std::vector<std::string>& warnings)
      : dir_(std::move(dir)), warnings_(warnings) {}
  bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* matMap, std::string* warn,
                  std::string* err) override {
    const std::string path = dir_.empty() ? name : (fs::path(dir_) / name).string();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      warnings_.push_back(path + ": material file not found; its materials are missing");
      return false;
    }
    const std::string text = ReadText(path, "MTL");
    ScanMtl(path, text, warnings_);
    TextBuf buf(text);
    std::istream in(&buf);
    const size_t first = materials->size();
    tinyobj::LoadMtl(matMap, materials, &in, warn, err);
    for (size_t i = first; i < materials->size(); ++i) ClampMaterial((*materials)[i]);
    return true;
  }

 private:
  std::string dir_;
  std::vector<std::string>& warnings_;
};

// A bitmap map for an MTL texture statement, its name as written (relative to the MTL file,
// which the scene's search paths cover).
BitmapTex* TextureMap(const std::string& name, const tinyobj::texture_option_t& opt,
                      bool environment) {
  auto* map = new BitmapTex();
  map->fileName = name;
  map->SetName(fs::path(name).filename().string());
  map->uv.uTiling = float(opt.scale[0]);
  map->uv.vTiling = float(opt.scale[1]);
  map->uv.uOffset = float(opt.origin_offset[0]);
  map->uv.vOffset = float(opt.origin_offset[1]);
  map->tile = !opt.clamp;
  if (environment) map->uv.coords = MapCoords::Spherical;
  return map;
}

// The MTL material on the host's standard material.
StdMtl* MaterialFromMtl(const tinyobj::material_t& m, bool twoSided) {
  auto* s = new StdMtl();
  s->SetName(m.name);
  s->twoSided = twoSided;
  s->ambient = Rgb(m.ambient);
  s->diffuse = Rgb(m.diffuse);
  s->specular = Rgb(m.specular);
  // Ns is a Phong exponent; the material's exponent is 2^(10 x shininess).
  s->shininess = Clamp01(std::log2(std::fmax(float(m.shininess), 1.0f)) / 10.0f);
  s->shinStr = s->specular.MaxComponent() > 0.0f ? 1.0f : 0.0f;
  s->opacity = Clamp01(float(m.dissolve));
  if (m.ior > 0) s->ior = float(m.ior);
  s->selfIllum = Clamp01(Rgb(m.emission).MaxComponent());
  if (Rgb(m.transmittance).MaxComponent() > 0.0f) s->filter = Rgb(m.transmittance);
  // illum 1 has no highlights. A missing illum reads as 0 ("colour only"), which files that
  // leave it out do not mean: every other value shades with highlights.
  s->SetShading(SHADE_PHONG);
  if (m.illum == 1) s->shinStr = 0.0f;
  struct Slot {
    const std::string& name;
    const tinyobj::texture_option_t& opt;
    int slot;
  };
  const Slot slots[] = {{m.ambient_texname, m.ambient_texopt, ID_AM},
                        {m.diffuse_texname, m.diffuse_texopt, ID_DI},
                        {m.specular_texname, m.specular_texopt, ID_SP},
                        {m.specular_highlight_texname, m.specular_highlight_texopt, ID_SH},
                        {m.alpha_texname, m.alpha_texopt, ID_OP},
                        {m.emissive_texname, m.emissive_texopt, ID_SI},
                        {m.bump_texname, m.bump_texopt, ID_BU},
                        {m.reflection_texname, m.reflection_texopt, ID_RL},
                        {m.displacement_texname, m.displacement_texopt, ID_DP}};
  for (const Slot& sl : slots) {
    if (sl.name.empty()) continue;
    s->SetSubTexmap(sl.slot, TextureMap(sl.name, sl.opt, sl.slot == ID_RL));
    if (sl.slot == ID_BU) s->SetTexmapAmt(ID_BU, float(sl.opt.bump_multiplier), 0);
  }
  return s;
}

// OBJ smoothing group numbers on the mesh's 32 group bits.
DWORD SmoothingBits(unsigned int group) { return group == 0 ? 0 : DWORD(1) << ((group - 1) % 32); }

// Polygons with more corners than this are split as a fan (ear clipping takes time that grows
// with the square of the corners).
constexpr size_t kMaxClippedCorners = 4096;

// Splits a polygon into triangles by ear clipping on its best-fit plane: appends triples of
// corner numbers (0..n-1) to tris, in the polygon's winding. Concave polygons keep their shape;
// a polygon that runs round a hole through a cut (its corners visiting the cut twice) keeps the
// hole open. Answers false when the polygon has no area (then it is split as a fan).
class EarClipper {
 public:
  bool Split(const std::vector<Point3>& p, std::vector<int>& tris) {
    const size_t n = p.size();
    // Newell's normal, about the first corner (its length is twice the area).
    Point3 normal(0, 0, 0);
    for (size_t i = 1; i + 1 < n; ++i) normal += CrossProd(p[i] - p[0], p[i + 1] - p[0]);
    const float len = Length(normal);
    if (!(len > 0.0f) || n > kMaxClippedCorners) {
      Fan(n, tris);
      return false;
    }
    // A basis of the plane, u x v along the normal: the polygon runs counter-clockwise in it.
    const Point3 w = normal / len;
    const Point3 a = std::fabs(w.x) < 0.9f ? Point3(1, 0, 0) : Point3(0, 1, 0);
    const Point3 u = Normalize(CrossProd(a, w));
    const Point3 v = CrossProd(w, u);
    xy_.resize(n);
    for (size_t i = 0; i < n; ++i) xy_[i] = {DotProd(p[i], u), DotProd(p[i], v)};
    ring_.resize(n);
    for (size_t i = 0; i < n; ++i) ring_[i] = int(i);
    // From the second corner on, a convex polygon splits as the fan from its first corner.
    size_t at = 1, misses = 0;
    while (ring_.size() > 3) {
      if (budget_ <= 0) {
        // Out of time for this file: the rest of the polygon becomes a fan.
        for (size_t k = 1; k + 1 < ring_.size(); ++k)
          tris.insert(tris.end(), {ring_[0], ring_[k], ring_[k + 1]});
        exhausted_ = true;
        return true;
      }
      const size_t m = ring_.size();
      at %= m;
      const int ia = ring_[(at + m - 1) % m], ib = ring_[at], ic = ring_[(at + 1) % m];
      if (IsEar(ia, ib, ic)) {
        Clip(at, tris);
        misses = 0;
        continue;
      }
      if (++misses < m) {
        ++at;
        continue;
      }
      // No ear left (a self-crossing or degenerate polygon): clip a corner with no area first,
      // then any convex one, else the current one, so that the split ends.
      size_t pick = at;
      bool found = false;
      for (int pass = 0; pass < 2 && !found; ++pass)
        for (size_t k = 0; k < m && !found; ++k) {
          const float c = Cross(ring_[(k + m - 1) % m], ring_[k], ring_[(k + 1) % m]);
          if (pass == 0 ? c == 0.0f : c > 0.0f) pick = k, found = true;
        }
      Clip(pick, tris);
      at = pick;
      misses = 0;
    }
    tris.insert(tris.end(), {ring_[0], ring_[1], ring_[2]});
    return true;
  }

  static void Fan(size_t n, std::vector<int>& tris) {
    for (size_t k = 1; k + 1 < n; ++k) tris.insert(tris.end(), {0, int(k), int(k + 1)});
  }

 private:
  struct XY {
    float x, y;
  };
  // Twice the signed area of (a, b, c): positive when they turn counter-clockwise.
  float Cross(int a, int b, int c) const {
    const XY &A = xy_[size_t(a)], &B = xy_[size_t(b)], &C = xy_[size_t(c)];
    return (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
  }
  bool Same(int a, int b) const {
    return xy_[size_t(a)].x == xy_[size_t(b)].x && xy_[size_t(a)].y == xy_[size_t(b)].y;
  }
  // (a, b, c) is an ear: b turns left and no other corner lies inside the triangle (corners at
  // the triangle's own points, as a cut's second visit, do not count).
  bool IsEar(int a, int b, int c) {
    if (!(Cross(a, b, c) > 0.0f)) return false;
    budget_ -= long(ring_.size());
    for (int k : ring_) {
      if (k == a || k == b || k == c || Same(k, a) || Same(k, b) || Same(k, c)) continue;
      if (Cross(a, b, k) > 0.0f && Cross(b, c, k) > 0.0f && Cross(c, a, k) > 0.0f) return false;
    }
    return true;
  }
  void Clip(size_t at, std::vector<int>& tris) {
    const size_t m = ring_.size();
    tris.insert(tris.end(), {ring_[(at + m - 1) % m], ring_[at], ring_[(at + 1) % m]});
    ring_.erase(ring_.begin() + std::ptrdiff_t(at));
  }

  std::vector<XY> xy_;
  std::vector<int> ring_;
  // Corner tests left for the file: ear clipping takes up to the cube of the corners on
  // spiralling polygons.
  long budget_ = 500'000'000;
  bool exhausted_ = false;

 public:
  bool Exhausted() const { return exhausted_; }
};

}  // namespace

INode* ImportObj(const std::string& path, INode* parent, const ImportSettings& settings,
                 ImportReport& report) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw SceneError(path + ": mesh file not found");
  const std::string text = ReadText(path, "OBJ");
  // The scan and the read run on pieces of the file, one thread each.
  ObjScan scan;
  ScanObjPieces(path, text, scan);
  // Polygons are split here, after their indices have been checked (the reader's own splitting
  // reads vertex positions before any check).
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> mtls;
  std::string warning, error;
  std::vector<std::string> mtlWarnings;
  MtlReader mtlReader(fs::path(path).parent_path().string(), mtlWarnings);
  if (!ParseObjText(text, attrib, shapes, mtls, warning, &mtlReader)) {
    // Statements the threaded read leaves to tinyobjloader (lines, points, degenerate faces, ...).
    attrib = tinyobj::attrib_t();
    shapes.clear();
    mtls.clear();
    warning.clear();
    TextBuf buf(text);
    std::istream in(&buf);
    if (!tinyobj::LoadObj(&attrib, &shapes, &mtls, &warning, &error, &in, &mtlReader, false,
                          false)) {
      std::string why = error;
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      throw SceneError(path +
                       ": cannot read the OBJ file: " + (why.empty() ? "unknown error" : why));
    }
  }
  for (std::string& w : mtlWarnings) report.warnings.push_back(std::move(w));
  for (std::string w = warning; !w.empty();) {
    const size_t nl = w.find('\n');
    std::string line = w.substr(0, nl);
    w = nl == std::string::npos ? "" : w.substr(nl + 1);
    // Index ranges are checked below, with the object and face named; missing MTL files were
    // named above. The reader ends its degenerate-face line with a lone ".".
    if (line.empty() || line == "." || line.find("indices out of bounds") != std::string::npos ||
        line.find("Material file [") != std::string::npos ||
        line.find("Failed to load material file") != std::string::npos)
      continue;
    if (line.rfind("Degenerated face found", 0) == 0)
      line = "a face with fewer than 3 corners; skipped";
    report.warnings.push_back(path + ": " + line);
  }

  // Objects without faces are not rendered; a file without any is no scene at all.
  auto nameOf = [&](size_t si) {
    return shapes[si].name.empty() ? fs::path(path).stem().string() + " " + std::to_string(si + 1)
                                   : shapes[si].name;
  };
  bool anyFace = false, anyLine = false;
  for (size_t si = 0; si < shapes.size(); ++si) {
    const tinyobj::shape_t& shape = shapes[si];
    anyFace |= !shape.mesh.num_face_vertices.empty();
    if (!shape.lines.num_line_vertices.empty() || !shape.points.indices.empty()) {
      anyLine = true;
      report.warnings.push_back(path + ": object \"" + nameOf(si) +
                                "\": points and lines are not rendered; skipped");
    }
  }
  if (!anyFace) {
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    throw SceneError(path + ": the file has nothing to render: " +
                     (blank               ? "it is empty"
                      : anyLine           ? "it has no faces, only points and lines"
                      : scan.anyStatement ? "it has no faces"
                                          : "it has no faces (it does not read as an OBJ file)"));
  }

  report.textureDirectories.push_back(
      fs::absolute(fs::path(path)).parent_path().lexically_normal().string());
  for (const tinyobj::material_t& m : mtls) report.materialNames.push_back(m.name);
  const int numVerts = int(attrib.vertices.size() / 3);
  const int numNormals = int(attrib.normals.size() / 3);
  const int numUVs = int(attrib.texcoords.size() / 2);

  INode* group = NewNode(parent, fs::path(path).stem().string());
  if (settings.yUp)
    SetNodeTransform(group, Point3(0, 0, 0), Quat::FromAngleAxis(1.5707963f, Point3(1, 0, 0)),
                     Point3(1, 1, 1));

  // Materials are made when a face first uses them.
  std::map<int, Mtl*> made;
  ObjectKeeper keep;  // lets go of the materials no face used (also when an error ends the import)
  auto materialFor = [&](int id) -> Mtl* {
    if (settings.material) return settings.material;
    if (id >= 0 && id < int(mtls.size()))
      if (auto it = settings.materials.find(mtls[size_t(id)].name); it != settings.materials.end())
        return it->second;
    if (auto it = made.find(id); it != made.end()) return it->second;
    if (id >= 0 && id < int(mtls.size()))
      return made[id] = keep.Keep(MaterialFromMtl(mtls[size_t(id)], settings.twoSided));
    // Faces without a material: one-sided, the renderer's own default material; two-sided, a
    // standard material that looks like it (grey, a soft grey highlight).
    if (!settings.twoSided) return made[id] = nullptr;
    tinyobj::material_t m{};  // the reader's material has no constructor: every colour set here
    m.name = "default";
    for (int i = 0; i < 3; ++i) {
      m.ambient[i] = m.diffuse[i] = 0x87 / 255.0f, m.specular[i] = 0.5f;
      m.transmittance[i] = m.emission[i] = 0.0f;
    }
    m.shininess = 5.656854f;
    m.dissolve = 1.0f;
    m.ior = 0.0f;
    m.illum = 2;
    return made[id] = keep.Keep(MaterialFromMtl(m, true));
  };

  // The reader counts a face's corners in a byte: a face of more than 255 corners leaves the
  // counts short of the corners. Then the counts come from the text's "f" lines, which the
  // reader's objects take in file order.
  std::vector<std::vector<size_t>> cornerCounts(shapes.size());
  bool countsShort = false;
  for (const tinyobj::shape_t& shape : shapes) {
    size_t sum = 0;
    for (unsigned char c : shape.mesh.num_face_vertices) sum += c;
    countsShort |= sum != shape.mesh.indices.size();
  }
  if (countsShort) {
    std::vector<size_t> lines = FaceCornerCounts(text);
    size_t next = 0;
    for (size_t si = 0; si < shapes.size(); ++si) {
      const tinyobj::mesh_t& m = shapes[si].mesh;
      size_t sum = 0;
      for (unsigned char c : m.num_face_vertices) {
        if (next >= lines.size() || (lines[next] & 0xff) != c) {
          throw SceneError(path + ": object \"" + nameOf(si) +
                           "\": cannot read its faces of more than 255 corners");
        }
        cornerCounts[si].push_back(lines[next]);
        sum += lines[next++];
      }
      if (sum != m.indices.size())
        throw SceneError(path + ": object \"" + nameOf(si) +
                         "\": cannot read its faces of more than 255 corners");
    }
  }

  // Per-face scratch, kept across faces.
  std::vector<int> v, t, tris;
  // The mesh vertex of a position with the first normal it comes with, and of a texture
  // coordinate (index + 1): the rest in maps. Only the entries an object used are reset after it.
  std::vector<int> firstVertex(size_t(numVerts), -1), firstNormal(size_t(numVerts), 0);
  std::vector<int> tvertAt(size_t(numUVs) + 1, -1), usedPositions, usedUVs;
  std::vector<Point3> corners;
  EarClipper clipper;
  for (size_t si = 0; si < shapes.size(); ++si) {
    const tinyobj::shape_t& shape = shapes[si];
    const tinyobj::mesh_t& src = shape.mesh;
    if (src.num_face_vertices.empty()) continue;
    const std::string name = nameOf(si);
    auto* obj = new TriObject();
    INode* node =
        NewNode(group, name, obj);  // in the scene at once, so an error frees it with the scene
    Mesh& mesh = obj->mesh;
    std::unordered_map<uint64_t, int> vertexOf;  // (position, normal + 1) -> mesh vertex
    std::unordered_map<int, int> tvertOf;        // texture coordinates below -1 -> map vertex
    std::vector<int> normalOf;                   // mesh vertex -> its normal (< 0: none)
    std::vector<int> faceMtl;
    bool anyUV = false;
    for (const tinyobj::index_t& ix : src.indices) anyUV |= ix.texcoord_index >= 0;
    mesh.setNumMaps(anyUV ? 1 : 0);
    {
      size_t triangles = 0;
      for (size_t f = 0; f < src.num_face_vertices.size(); ++f) {
        const size_t n = countsShort ? cornerCounts[si][f] : src.num_face_vertices[f];
        triangles += n > 2 ? n - 2 : 0;
      }
      mesh.faces.reserve(triangles);
      faceMtl.reserve(triangles);
      if (anyUV) mesh.maps[0].tf.reserve(triangles);
      const size_t verts = std::min(src.indices.size(), size_t(numVerts));
      mesh.verts.reserve(verts);
      normalOf.reserve(verts);
    }
    size_t corner = 0;
    for (size_t f = 0; f < src.num_face_vertices.size(); ++f) {
      const size_t n = countsShort ? cornerCounts[si][f] : src.num_face_vertices[f];
      v.resize(n);
      t.resize(n);
      for (size_t k = 0; k < n; ++k) {
        const tinyobj::index_t& ix = src.indices[corner + k];
        auto bad = [&](const char* what, int index, int count) {
          throw SceneError(path + ": object \"" + name + "\", face " + std::to_string(f + 1) +
                           ": " + what + " index " + std::to_string(index + 1) +
                           " is out of range (the file has " + std::to_string(count) + ")");
        };
        if (ix.vertex_index < 0 || ix.vertex_index >= numVerts)
          bad("vertex", ix.vertex_index, numVerts);
        if (ix.normal_index >= numNormals) bad("normal", ix.normal_index, numNormals);
        if (ix.texcoord_index >= numUVs) bad("texture coordinate", ix.texcoord_index, numUVs);
        const size_t pos = size_t(ix.vertex_index);
        auto newVertex = [&] {
          const float* p = &attrib.vertices[pos * 3];
          mesh.verts.push_back(Point3(p[0], p[1], p[2]));
          normalOf.push_back(ix.normal_index);
          return mesh.getNumVerts() - 1;
        };
        if (firstVertex[pos] < 0) {
          firstVertex[pos] = newVertex();
          firstNormal[pos] = ix.normal_index;
          usedPositions.push_back(int(pos));
          v[k] = firstVertex[pos];
        } else if (firstNormal[pos] == ix.normal_index) {
          v[k] = firstVertex[pos];
        } else {
          const uint64_t key = (uint64_t(pos) << 32) | uint32_t(ix.normal_index + 1);
          auto it = vertexOf.find(key);
          if (it == vertexOf.end()) it = vertexOf.emplace(key, newVertex()).first;
          v[k] = it->second;
        }
        if (anyUV) {
          const int ti = ix.texcoord_index;  // -1: the corner has none, it gets (0, 0)
          auto newTVert = [&] {
            const float* uv = ti >= 0 ? &attrib.texcoords[size_t(ti) * 2] : nullptr;
            mesh.maps[0].tv.push_back(uv ? UVVert(uv[0], uv[1], 0) : UVVert(0, 0, 0));
            return int(mesh.maps[0].tv.size()) - 1;
          };
          if (ti >= -1) {
            int& at = tvertAt[size_t(ti + 1)];
            if (at < 0) at = newTVert(), usedUVs.push_back(ti + 1);
            t[k] = at;
          } else {
            auto jt = tvertOf.find(ti);
            if (jt == tvertOf.end()) jt = tvertOf.emplace(ti, newTVert()).first;
            t[k] = jt->second;
          }
        }
      }
      // A triangle is its own split (kept in the scratch from one triangle to the next).
      if (n == 3) {
        if (tris.size() != 3 || tris[0] != 0 || tris[1] != 1 || tris[2] != 2) tris = {0, 1, 2};
      } else {
        tris.clear();
        corners.resize(n);
        for (size_t k = 0; k < n; ++k) corners[k] = mesh.verts[size_t(v[k])];
        if (n > kMaxClippedCorners)
          report.warnings.push_back(path + ": object \"" + name + "\", face " +
                                    std::to_string(f + 1) + ": " + std::to_string(n) +
                                    " corners; split as a fan");
        const bool wasExhausted = clipper.Exhausted();
        clipper.Split(corners, tris);
        if (clipper.Exhausted() && !wasExhausted)
          report.warnings.push_back(
              path + ": object \"" + name + "\", face " + std::to_string(f + 1) +
              ": the file's polygons take too long to split by ear clipping; this one and later "
              "ones are split as fans");
      }
      const DWORD sm =
          f < src.smoothing_group_ids.size() ? SmoothingBits(src.smoothing_group_ids[f]) : 0;
      const int mtl = f < src.material_ids.size() ? src.material_ids[f] : -1;
      for (size_t k = 0; k + 2 < tris.size(); k += 3) {
        const size_t a = size_t(tris[k]), b = size_t(tris[k + 1]), c = size_t(tris[k + 2]);
        Face face;
        face.setVerts(v[a], v[b], v[c]);
        face.smGroup = sm;
        mesh.faces.push_back(face);
        faceMtl.push_back(mtl);
        if (anyUV) {
          TVFace tf;
          tf.setTVerts(t[a], t[b], t[c]);
          mesh.maps[0].tf.push_back(tf);
        }
      }
      corner += n;
    }
    // Imported normals are specified normals (they survive the host's normal building).
    for (size_t vi = 0; vi < normalOf.size(); ++vi) {
      const int normal = normalOf[vi];
      if (normal < 0) continue;
      const float* nn = &attrib.normals[size_t(normal) * 3];
      mesh.setSpecifiedNormal(int(vi), Normalize(Point3(nn[0], nn[1], nn[2])));
    }
    for (int pos : usedPositions) firstVertex[size_t(pos)] = -1;
    for (int at : usedUVs) tvertAt[size_t(at)] = -1;
    usedPositions.clear();
    usedUVs.clear();
    std::string why;
    if (!mesh.checkIndices(&why)) {
      throw SceneError(path + ": object \"" + name + "\": " + why);
    }
    // One material, or a multi-material with one slot per material the object uses.
    std::vector<int> used;
    for (int id : faceMtl)
      if (std::find(used.begin(), used.end(), id) == used.end()) used.push_back(id);
    Mtl* mtl = nullptr;
    if (used.size() == 1) {
      mtl = materialFor(used[0]);
    } else if (!settings.material) {
      auto* multi = new MultiMtl();
      multi->SetName(name);
      multi->SetNumSubMtls(int(used.size()));
      for (size_t k = 0; k < used.size(); ++k) {
        Mtl* sub = materialFor(used[k]);
        multi->SetSubMtl(int(k), sub ? sub : new StdMtl());
      }
      for (size_t fi = 0; fi < mesh.faces.size(); ++fi)
        mesh.faces[fi].setMatID(
            int(std::find(used.begin(), used.end(), faceMtl[fi]) - used.begin()));
      mtl = multi;
    } else {
      mtl = settings.material;
    }
    if (mtl) node->SetMtl(mtl);
  }
  return group;
}

}  // namespace veltra::app
