// The noise map: 3-D gradient noise (regular, fractal or turbulence) between two colours,
// animated in place by its phase.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/chunks.h"
#include "map_util.h"

using namespace veltra;

namespace {

constexpr int kMaxLevels = 10;

// A fixed permutation of 0..255 (repeated once so corner hashes need no wrap), shuffled by a
// small linear congruential generator so the pattern is the same on every machine.
const std::array<uint8_t, 512>& Permutation() {
  static const std::array<uint8_t, 512> perm = [] {
    std::array<uint8_t, 512> p{};
    for (int i = 0; i < 256; ++i) p[size_t(i)] = uint8_t(i);
    uint32_t x = 0x5eed1234u;
    for (int i = 255; i > 0; --i) {
      x = x * 1664525u + 1013904223u;
      std::swap(p[size_t(i)], p[size_t((x >> 8) % uint32_t(i + 1))]);
    }
    for (int i = 0; i < 256; ++i) p[size_t(i + 256)] = p[size_t(i)];
    return p;
  }();
  return perm;
}

// Gradients towards the twelve edge midpoints of a cube (four repeated to fill sixteen).
constexpr float kGrad[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float Lerp(float a, float b, float t) { return a + t * (b - a); }

// Gradient noise in about -1..1, 0 at every lattice point.
float Gradient(float x, float y, float z) {
  const auto& p = Permutation();
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int X = int(int64_t(fx) & 255), Y = int(int64_t(fy) & 255), Z = int(int64_t(fz) & 255);
  x -= fx, y -= fy, z -= fz;
  auto dot = [&](int h, float dx, float dy, float dz) {
    const float* g = kGrad[h & 15];
    return g[0] * dx + g[1] * dy + g[2] * dz;
  };
  auto corner = [&](int i, int j, int k) {
    return p[size_t(p[size_t(p[size_t(X + i)] + Y + j)] + Z + k)];
  };
  float u = Fade(x), v = Fade(y), w = Fade(z);
  float x00 = Lerp(dot(corner(0, 0, 0), x, y, z), dot(corner(1, 0, 0), x - 1, y, z), u);
  float x10 = Lerp(dot(corner(0, 1, 0), x, y - 1, z), dot(corner(1, 1, 0), x - 1, y - 1, z), u);
  float x01 = Lerp(dot(corner(0, 0, 1), x, y, z - 1), dot(corner(1, 0, 1), x - 1, y, z - 1), u);
  float x11 =
      Lerp(dot(corner(0, 1, 1), x, y - 1, z - 1), dot(corner(1, 1, 1), x - 1, y - 1, z - 1), u);
  return Lerp(Lerp(x00, x10, v), Lerp(x01, x11, v), w);
}

float Mono(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

}  // namespace

NoiseTex::NoiseTex() { uv.coords = MapCoords::ObjectXYZ; }

NoiseTex::~NoiseTex() = default;

float NoiseTex::Value(const Point3& p) const {
  const Point3 q = p / std::max(std::fabs(size), 1e-6f);
  // The phase blends between two unrelated patterns (far apart in the noise), so the pattern
  // changes where it is instead of sliding.
  const float k = std::floor(phase), f = phase - k;
  const float s = f * f * (3.0f - 2.0f * f);
  auto octave = [&](const Point3& x) {
    Point3 a = x + Point3(17.31f, 31.73f, 47.19f) * k, b = a + Point3(17.31f, 31.73f, 47.19f);
    return Lerp(Gradient(a.x, a.y, a.z), Gradient(b.x, b.y, b.z), s);
  };
  if (kind == Kind::Regular) return std::clamp(0.5f + 0.5f * octave(q), 0.0f, 1.0f);
  const int n = std::clamp(levels, 1, kMaxLevels);
  float sum = 0.0f, weight = 1.0f, total = 0.0f, scale = 1.0f;
  for (int i = 0; i < n; ++i) {
    float o = octave(q * scale);
    sum += (kind == Kind::Turbulence ? std::fabs(o) : o) * weight;
    total += weight;
    weight *= 0.5f;
    scale *= 2.0f;
  }
  sum /= total;
  return std::clamp(kind == Kind::Turbulence ? sum : 0.5f + 0.5f * sum, 0.0f, 1.0f);
}

AColor NoiseTex::EvalColor(ShadeContext& sc) {
  float n = Value(uv.Eval(sc));
  return AColor(color1 * (1.0f - n) + color2 * n, 1.0f);
}

float NoiseTex::EvalMono(ShadeContext& sc) {
  float n = Value(uv.Eval(sc));
  return Mono(color1) * (1.0f - n) + Mono(color2) * n;
}

Point3 NoiseTex::EvalNormalPerturb(ShadeContext& sc) {
  const Point3 p = uv.Eval(sc);
  // The brightness gradient per feature size (so the bump looks alike at any size), by central
  // differences a fiftieth of a feature apart, in the coordinates' space.
  constexpr float kStep = 0.02f;
  const float h = kStep * std::max(std::fabs(size), 1e-6f);
  Point3 g;
  for (int a = 0; a < 3; ++a) {
    Point3 e;
    e[a] = h;
    g[a] = (Value(p + e) - Value(p - e)) / (2.0f * kStep);
  }
  g *= 0.5f * (Mono(color2) - Mono(color1));
  switch (uv.coords) {
    case MapCoords::ObjectXYZ:
      return -sc.VectorFrom(g, REF_OBJECT);
    case MapCoords::WorldXYZ:
      return -sc.VectorFrom(g, REF_WORLD);
    case MapCoords::Explicit: {
      Point3 dP[3];
      sc.DPdUVW(dP, uv.channel);
      return -(dP[0] * g.x + dP[1] * g.y + dP[2] * g.z);
    }
    default:
      return Point3(0, 0, 0);
  }
}

ULONG NoiseTex::Requirements(int subMtlNum) { return uv.Requirements(); }

namespace {
std::vector<chunks::Field> Fields(NoiseTex& m, int& kind) {
  return {chunks::IntField(0x0100, kind),       chunks::ColorField(0x0101, m.color1),
          chunks::ColorField(0x0102, m.color2), chunks::FloatField(0x0103, m.size),
          chunks::IntField(0x0104, m.levels),   chunks::FloatField(0x0105, m.phase)};
}
}  // namespace

int NoiseTex::Save(ISave* s) {
  int k = int(kind);
  SaveMapBase(s, *this);
  SaveUVGen(s, uv);
  chunks::PutFields(s, Fields(*this, k));
  return IO_OK;
}

int NoiseTex::Load(ILoad* l) {
  int k = int(kind);
  IOResult r = LoadMap(l, *this, uv, Fields(*this, k));
  if (r != IO_OK) return r;
  if (k < int(Kind::Regular) || k > int(Kind::Turbulence)) return IO_ERROR;
  kind = Kind(k);
  return IO_OK;
}
