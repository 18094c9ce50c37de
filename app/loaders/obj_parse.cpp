// OBJ text on several threads. Each piece of the file (cut just after a line end) is read on
// its own thread into its own arrays; statements whose meaning depends on what came before
// (objects, groups, materials, smoothing groups, relative indices) are kept as events and applied
// in file order when the pieces are joined, so the result is the one a serial read gives.
#include "loaders/obj_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace veltra::app {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return unsigned(c - '0') < 10u; }

// A number as tinyobjloader converts it (digits summed in a double, the exponent applied as a
// power of five and of two), so that the floats are the ones it reads, bit for bit. Answers false
// where it fails (the caller then takes the default). It stops at the first character that
// cannot go on the number, which then acts as the end of the word did (a word ends at a blank,
// which no number holds); end is set to where it stopped.
bool ToDouble(const char* s, const char* e, double* result, const char** end) {
  *end = s;
  if (s >= e) return false;
  double mantissa = 0.0;
  int exponent = 0, read = 0;
  char sign = '+', expSign = '+';
  const char* p = s;
  bool leadingDot = false;
  if (*p == '+' || *p == '-') {
    sign = *p++;
    if (p != e && *p == '.') leadingDot = true;
  } else if (IsDigit(*p)) {
  } else if (*p == '.') {
    leadingDot = true;
  } else {
    return *end = p, false;
  }
  if (!leadingDot) {
    while (p != e && IsDigit(*p)) mantissa = mantissa * 10 + int(*p++ - '0'), ++read;
    if (read == 0) return *end = p, false;
  }
  if (p != e) {
    bool exponentNext = false;
    if (*p == '.') {
      ++p;
      read = 1;
      static const double kPow[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001};
      while (p != e && IsDigit(*p)) {
        mantissa += int(*p - '0') * (read < 8 ? kPow[read] : std::pow(10.0, -read));
        ++read, ++p;
      }
      exponentNext = p != e;
    } else {
      exponentNext = *p == 'e' || *p == 'E';
    }
    if (exponentNext && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != e && (*p == '+' || *p == '-')) {
        expSign = *p++;
      } else if (!(p != e && IsDigit(*p))) {
        return *end = p, false;
      }
      read = 0;
      while (p != e && IsDigit(*p)) {
        if (exponent > 2147483647 / 10) return *end = p, false;
        exponent = exponent * 10 + int(*p++ - '0');
        ++read;
      }
      exponent *= expSign == '+' ? 1 : -1;
      if (read == 0) return *end = p, false;
    }
  }
  *end = p;
  *result = (sign == '+' ? 1 : -1) *
            (exponent ? std::ldexp(mantissa * std::pow(5.0, exponent), exponent) : mantissa);
  return true;
}

// The next word of a line as a number, def where it is missing or does not read.
float Real(const char*& p, const char* le, double def = 0.0) {
  while (p < le && IsSpace(*p)) ++p;
  double d = def;
  ToDouble(p, le, &d, &p);
  while (p < le && !IsSpace(*p)) ++p;  // the rest of a word like "3#"
  return float(d);
}

// A plain index: an optional minus, 1 to 9 digits. Answers false on anything else.
bool Index(const char*& p, const char* le, int& out) {
  bool minus = false;
  if (p < le && *p == '-') minus = true, ++p;
  const char* s = p;
  int v = 0;
  while (p < le && IsDigit(*p) && p - s < 9) v = v * 10 + (*p++ - '0');
  if (p == s || (p < le && IsDigit(*p))) return false;
  out = minus ? -v : v;
  return true;
}

struct Event {
  enum Kind { Usemtl, Mtllib, Group, Object, Smooth } kind;
  size_t face;  // faces of the piece before it
  std::string text;
  unsigned value = 0;
};

// Which index of a corner is relative to the count read so far.
struct Relative {
  size_t corner;
  unsigned char which;  // 1 vertex, 2 normal, 4 texture coordinate
};

struct Piece {
  const char* begin;
  const char* end;
  std::vector<float> v, vn, vt;
  std::vector<tinyobj::index_t> corners;
  std::vector<size_t> faceEnd;  // one past each face's last corner
  std::vector<Relative> relative;
  std::vector<Event> events;
  int greatestV = -1, greatestVn = -1, greatestVt = -1;  // of the absolute indices
  size_t lineEnds = 0;                                   // '\n' read
  bool leave = false;                                    // left to tinyobjloader
};

void ReadPiece(Piece& pc) {
  const char* p = pc.begin;
  const char* const end = pc.end;
  // A carriage return that does not end a line, or a NUL: left to the reader.
  for (const char* r = p; (r = static_cast<const char*>(std::memchr(r, '\r', size_t(end - r))));
       ++r)
    if (r + 1 >= end || r[1] != '\n') {
      pc.leave = true;
      return;
    }
  if (std::memchr(p, '\0', size_t(end - p))) {
    pc.leave = true;
    return;
  }
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* le = nl ? nl : end;
    const char* const next = nl ? nl + 1 : end;
    pc.lineEnds += nl ? 1 : 0;
    if (le > p && le[-1] == '\r') --le;
    while (p < le && IsSpace(*p)) ++p;
    if (p == le || *p == '#') {
      p = next;
      continue;
    }
    const char c0 = *p;
    const bool sp1 = le - p > 1 && IsSpace(p[1]);
    const bool sp2 = le - p > 2 && IsSpace(p[2]);
    if (c0 == 'v') {
      if (sp1) {
        p += 2;
        const float x = Real(p, le), y = Real(p, le), z = Real(p, le);
        pc.v.push_back(x), pc.v.push_back(y), pc.v.push_back(z);
      } else if (p[1] == 'n' && sp2) {
        p += 3;
        const float x = Real(p, le), y = Real(p, le), z = Real(p, le);
        pc.vn.push_back(x), pc.vn.push_back(y), pc.vn.push_back(z);
      } else if (p[1] == 't' && sp2) {
        p += 3;
        const float x = Real(p, le), y = Real(p, le);
        pc.vt.push_back(x), pc.vt.push_back(y);
      } else if (p[1] == 'w' && sp2) {
        pc.leave = true;
        return;
      }
    } else if ((c0 == 'l' || c0 == 'p' || c0 == 't') && sp1) {
      pc.leave = true;
      return;
    } else if (c0 == 'f' && sp1) {
      p += 2;
      const size_t first = pc.corners.size();
      const int nv = int(pc.v.size() / 3), nvn = int(pc.vn.size() / 3), nvt = int(pc.vt.size() / 2);
      while (p < le && IsSpace(*p)) ++p;
      while (p < le) {
        tinyobj::index_t ix;
        ix.vertex_index = ix.normal_index = ix.texcoord_index = -1;
        unsigned char rel = 0;
        auto fix = [&](int i, int n, int& out, unsigned char bit) {
          if (i == 0) return false;
          if (i > 0) {
            out = i - 1;
          } else {
            out = n + i;
            rel |= bit;
          }
          return true;
        };
        int i = 0;
        if (!Index(p, le, i) || !fix(i, nv, ix.vertex_index, 1)) {
          pc.leave = true;
          return;
        }
        if (p < le && *p == '/') {
          ++p;
          if (p < le && *p == '/') {
            ++p;
            if (!Index(p, le, i) || !fix(i, nvn, ix.normal_index, 2)) {
              pc.leave = true;
              return;
            }
          } else {
            if (!Index(p, le, i) || !fix(i, nvt, ix.texcoord_index, 4)) {
              pc.leave = true;
              return;
            }
            if (p < le && *p == '/') {
              ++p;
              if (!Index(p, le, i) || !fix(i, nvn, ix.normal_index, 2)) {
                pc.leave = true;
                return;
              }
            }
          }
        }
        if (p < le && !IsSpace(*p)) {
          pc.leave = true;
          return;
        }
        if (rel) pc.relative.push_back({pc.corners.size(), rel});
        if (!(rel & 1)) pc.greatestV = std::max(pc.greatestV, ix.vertex_index);
        if (!(rel & 2)) pc.greatestVn = std::max(pc.greatestVn, ix.normal_index);
        if (!(rel & 4)) pc.greatestVt = std::max(pc.greatestVt, ix.texcoord_index);
        pc.corners.push_back(ix);
        while (p < le && IsSpace(*p)) ++p;
      }
      if (pc.corners.size() - first < 3) {
        pc.leave = true;
        return;
      }
      pc.faceEnd.push_back(pc.corners.size());
    } else if (le - p >= 6 && std::memcmp(p, "usemtl", 6) == 0) {
      p += 6;
      while (p < le && IsSpace(*p)) ++p;
      const char* s = p;
      while (p < le && !IsSpace(*p)) ++p;
      pc.events.push_back({Event::Usemtl, pc.faceEnd.size(), std::string(s, p)});
    } else if (le - p >= 7 && std::memcmp(p, "mtllib", 6) == 0 && IsSpace(p[6])) {
      pc.events.push_back({Event::Mtllib, pc.faceEnd.size(), std::string(p + 7, le)});
    } else if (c0 == 'g' && sp1) {
      std::string name;
      int words = 0;
      for (p += 1;;) {
        while (p < le && IsSpace(*p)) ++p;
        if (p == le) break;
        const char* s = p;
        while (p < le && !IsSpace(*p)) ++p;
        if (words++) name += ' ';
        name.append(s, p);
      }
      if (words == 0) {
        pc.leave = true;
        return;
      }
      pc.events.push_back({Event::Group, pc.faceEnd.size(), std::move(name)});
    } else if (c0 == 'o' && sp1) {
      pc.events.push_back({Event::Object, pc.faceEnd.size(), std::string(p + 2, le)});
    } else if (c0 == 's' && sp1) {
      p += 2;
      while (p < le && IsSpace(*p)) ++p;
      if (p < le) {
        unsigned value = 0;
        if (le - p >= 3 && std::memcmp(p, "off", 3) == 0) {
          value = 0;
        } else {
          bool minus = false;
          if (*p == '+' || *p == '-') minus = *p++ == '-';
          const char* s = p;
          int n = 0;
          while (p < le && IsDigit(*p) && p - s < 9) n = n * 10 + (*p++ - '0');
          if (p < le && IsDigit(*p)) {
            pc.leave = true;
            return;
          }
          if (p == s && p < le && !IsSpace(*p) && *p != '#') {
            // "s on" and other words read as 0 too, but leave the unusual to the reader
            pc.leave = true;
            return;
          }
          value = minus ? 0 : unsigned(n);
        }
        pc.events.push_back({Event::Smooth, pc.faceEnd.size(), {}, value});
      }
    }
    p = next;
  }
}

// tinyobjloader's split of an mtllib line: at spaces, a backslash taking the next character as
// it is; the last word is kept even when empty.
std::vector<std::string> SplitNames(const std::string& s) {
  std::vector<std::string> out;
  std::string word;
  bool escaping = false;
  for (char ch : s) {
    if (escaping) {
      escaping = false;
    } else if (ch == '\\') {
      escaping = true;
      continue;
    } else if (ch == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      continue;
    }
    word += ch;
  }
  out.push_back(word);
  return out;
}

}  // namespace

void ForEachPiece(size_t n, const std::function<void(size_t)>& work) {
  std::vector<std::exception_ptr> errors(n);
  auto run = [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  std::vector<size_t> here{0};
  for (size_t k = 1; k < n; ++k) {
    try {
      pool.emplace_back(run, k);
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  for (size_t k : here) run(k);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

std::vector<size_t> ObjPieces(const std::string& text, unsigned threads, size_t minPiece) {
  if (threads == 0) threads = std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
  // Small files are read in one piece: a thread costs more than it saves below a megabyte.
  const size_t n = std::clamp<size_t>(text.size() / std::max<size_t>(minPiece, 1), 1, threads);
  std::vector<size_t> starts{0};
  for (size_t k = 1; k < n; ++k) {
    size_t at = text.size() * k / n;
    if (at < starts.back()) continue;
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    if (nl + 1 < text.size() && nl + 1 > starts.back()) starts.push_back(nl + 1);
  }
  return starts;
}

bool ParseObjText(const std::string& text, tinyobj::attrib_t& attrib,
                  std::vector<tinyobj::shape_t>& shapes,
                  std::vector<tinyobj::material_t>& materials, std::string& warning,
                  tinyobj::MaterialReader* mtlReader, unsigned threads, size_t minPiece) {
  const std::vector<size_t> starts = ObjPieces(text, threads, minPiece);
  std::vector<Piece> pieces(starts.size());
  for (size_t k = 0; k < starts.size(); ++k) {
    pieces[k].begin = text.data() + starts[k];
    pieces[k].end = text.data() + (k + 1 < starts.size() ? starts[k + 1] : text.size());
  }
  ForEachPiece(pieces.size(), [&](size_t k) { ReadPiece(pieces[k]); });
  for (const Piece& pc : pieces)
    if (pc.leave) return false;

  // The statements in file order, one thread: which faces of which piece go to which object, with
  // which material and smoothing group. Objects without faces are dropped, as the reader drops
  // them.
  struct Run {
    size_t from, to;  // faces of the piece
    size_t shape;     // object number (not yet counting dropped ones)
    int material;
    unsigned smoothing;
    size_t corner = 0, face = 0;  // where they go in the object
  };
  const size_t n = pieces.size();
  std::vector<std::vector<Run>> runs(n);
  std::vector<std::string> names{""};  // per object number
  std::set<std::string> mtlFiles;
  std::map<std::string, int> mtlMap;
  int material = -1;
  unsigned smoothing = 0;
  for (size_t k = 0; k < n; ++k) {
    Piece& pc = pieces[k];
    size_t face = 0;
    auto addFaces = [&](size_t upTo) {
      if (upTo > face) runs[k].push_back({face, upTo, names.size() - 1, material, smoothing});
      face = std::max(face, upTo);
    };
    for (Event& e : pc.events) {
      addFaces(e.face);
      switch (e.kind) {
        case Event::Usemtl: {
          int id = -1;
          if (auto it = mtlMap.find(e.text); it != mtlMap.end())
            id = it->second;
          else
            warning += "material [ '" + e.text + "' ] not found in .mtl\n";
          material = id;
          break;
        }
        case Event::Mtllib: {
          if (!mtlReader) break;
          bool found = false;
          for (const std::string& file : SplitNames(e.text)) {
            if (mtlFiles.count(file)) {
              found = true;
              continue;
            }
            std::string warn, err;
            const bool ok = (*mtlReader)(file, &materials, &mtlMap, &warn, &err);
            warning += warn;
            if (ok) {
              found = true;
              mtlFiles.insert(file);
              break;
            }
          }
          if (!found) warning += "Failed to load material file(s). Use default material.\n";
          break;
        }
        case Event::Group:
        case Event::Object:
          names.push_back(std::move(e.text));
          break;
        case Event::Smooth:
          smoothing = e.value;
          break;
      }
    }
    addFaces(pc.faceEnd.size());
  }
  // Objects with faces, their sizes, and where each run goes.
  std::vector<size_t> shapeOf(names.size(), SIZE_MAX);
  std::vector<size_t> corners, faces;
  for (size_t k = 0; k < n; ++k)
    for (Run& r : runs[k]) {
      if (shapeOf[r.shape] == SIZE_MAX) {
        shapeOf[r.shape] = corners.size();
        corners.push_back(0), faces.push_back(0);
        shapes.emplace_back().name = names[r.shape];
      }
      r.shape = shapeOf[r.shape];
      r.corner = corners[r.shape];
      r.face = faces[r.shape];
      const size_t first = r.from == 0 ? 0 : pieces[k].faceEnd[r.from - 1];
      corners[r.shape] += pieces[k].faceEnd[r.to - 1] - first;
      faces[r.shape] += r.to - r.from;
    }
  for (size_t s = 0; s < shapes.size(); ++s) {
    tinyobj::mesh_t& m = shapes[s].mesh;
    m.indices.resize(corners[s]);
    m.num_face_vertices.resize(faces[s]);
    m.material_ids.resize(faces[s]);
    m.smoothing_group_ids.resize(faces[s]);
  }
  // Where each piece's vertices go.
  std::vector<size_t> atV(n + 1, 0), atVn(n + 1, 0), atVt(n + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    atV[k + 1] = atV[k] + pieces[k].v.size();
    atVn[k + 1] = atVn[k] + pieces[k].vn.size();
    atVt[k + 1] = atVt[k] + pieces[k].vt.size();
  }
  attrib = tinyobj::attrib_t();
  attrib.vertices.resize(atV[n]);
  attrib.normals.resize(atVn[n]);
  attrib.texcoords.resize(atVt[n]);

  // The copies, one thread per piece.
  auto place = [&](size_t k) {
    Piece& pc = pieces[k];
    const int baseV = int(atV[k] / 3), baseVn = int(atVn[k] / 3), baseVt = int(atVt[k] / 2);
    for (const Relative& r : pc.relative) {
      tinyobj::index_t& ix = pc.corners[r.corner];
      if (r.which & 1) pc.greatestV = std::max(pc.greatestV, ix.vertex_index += baseV);
      if (r.which & 2) pc.greatestVn = std::max(pc.greatestVn, ix.normal_index += baseVn);
      if (r.which & 4) pc.greatestVt = std::max(pc.greatestVt, ix.texcoord_index += baseVt);
    }
    std::copy(pc.v.begin(), pc.v.end(), attrib.vertices.begin() + std::ptrdiff_t(atV[k]));
    std::copy(pc.vn.begin(), pc.vn.end(), attrib.normals.begin() + std::ptrdiff_t(atVn[k]));
    std::copy(pc.vt.begin(), pc.vt.end(), attrib.texcoords.begin() + std::ptrdiff_t(atVt[k]));
    for (const Run& r : runs[k]) {
      tinyobj::mesh_t& m = shapes[r.shape].mesh;
      const size_t first = r.from == 0 ? 0 : pc.faceEnd[r.from - 1];
      std::copy(pc.corners.begin() + std::ptrdiff_t(first),
                pc.corners.begin() + std::ptrdiff_t(pc.faceEnd[r.to - 1]),
                m.indices.begin() + std::ptrdiff_t(r.corner));
      for (size_t f = r.from, prev = first, out = r.face; f < r.to; prev = pc.faceEnd[f++], ++out) {
        m.num_face_vertices[out] = static_cast<unsigned char>(pc.faceEnd[f] - prev);
        m.material_ids[out] = r.material;
        m.smoothing_group_ids[out] = r.smoothing;
      }
    }
    std::vector<float>().swap(pc.v);
    std::vector<float>().swap(pc.vn);
    std::vector<float>().swap(pc.vt);
    std::vector<tinyobj::index_t>().swap(pc.corners);
  };
  ForEachPiece(n, place);
  int greatestV = -1, greatestVn = -1, greatestVt = -1;
  for (const Piece& pc : pieces) {
    greatestV = std::max(greatestV, pc.greatestV);
    greatestVn = std::max(greatestVn, pc.greatestVn);
    greatestVt = std::max(greatestVt, pc.greatestVt);
  }
  // The reader's warnings for indices past the arrays (with the count of its lines).
  size_t lines = 0;
  for (const Piece& pc : pieces) lines += pc.lineEnds;
  if (!text.empty() && text.back() != '\n') ++lines;
  const std::string at = " (line " + std::to_string(lines) + ".)\n\n";
  if (greatestV >= int(attrib.vertices.size() / 3)) warning += "Vertex indices out of bounds" + at;
  if (greatestVn >= int(attrib.normals.size() / 3))
    warning += "Vertex normal indices out of bounds" + at;
  if (greatestVt >= int(attrib.texcoords.size() / 2))
    warning += "Vertex texcoord indices out of bounds" + at;
  return true;
}

}  // namespace veltra::app
