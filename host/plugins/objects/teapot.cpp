// The Utah teapot: Martin Newell's bicubic Bezier patches (public-domain data), in the compact
// form of ten patches for one quarter (or one half) of the pot that are mirrored into all 32.
// The pot stands on z = 0 with its spout towards +x and its handle towards -x; in patch units
// the body's widest radius is 2, the knob's top 3.15.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "host/builtin/primitives.h"
#include "mesh_builder.h"

using namespace veltra;

namespace {

// Control points of the quarter pot (x >= 0, y <= 0) and of the half handle and spout (y <= 0).
// clang-format off
constexpr float kPoints[127][3] = {
    {0.2f, 0.0f, 2.7f},         {0.2f, -0.112f, 2.7f},        {0.112f, -0.2f, 2.7f},
    {0.0f, -0.2f, 2.7f},        {1.3375f, 0.0f, 2.53125f},    {1.3375f, -0.749f, 2.53125f},
    {0.749f, -1.3375f, 2.53125f}, {0.0f, -1.3375f, 2.53125f}, {1.4375f, 0.0f, 2.53125f},
    {1.4375f, -0.805f, 2.53125f}, {0.805f, -1.4375f, 2.53125f}, {0.0f, -1.4375f, 2.53125f},
    {1.5f, 0.0f, 2.4f},         {1.5f, -0.84f, 2.4f},         {0.84f, -1.5f, 2.4f},
    {0.0f, -1.5f, 2.4f},        {1.75f, 0.0f, 1.875f},        {1.75f, -0.98f, 1.875f},
    {0.98f, -1.75f, 1.875f},    {0.0f, -1.75f, 1.875f},       {2.0f, 0.0f, 1.35f},
    {2.0f, -1.12f, 1.35f},      {1.12f, -2.0f, 1.35f},        {0.0f, -2.0f, 1.35f},
    {2.0f, 0.0f, 0.9f},         {2.0f, -1.12f, 0.9f},         {1.12f, -2.0f, 0.9f},
    {0.0f, -2.0f, 0.9f},        {-2.0f, 0.0f, 0.9f},          {2.0f, 0.0f, 0.45f},
    {2.0f, -1.12f, 0.45f},      {1.12f, -2.0f, 0.45f},        {0.0f, -2.0f, 0.45f},
    {1.5f, 0.0f, 0.225f},       {1.5f, -0.84f, 0.225f},       {0.84f, -1.5f, 0.225f},
    {0.0f, -1.5f, 0.225f},      {1.5f, 0.0f, 0.15f},          {1.5f, -0.84f, 0.15f},
    {0.84f, -1.5f, 0.15f},      {0.0f, -1.5f, 0.15f},         {-1.6f, 0.0f, 2.025f},
    {-1.6f, -0.3f, 2.025f},     {-1.5f, -0.3f, 2.25f},        {-1.5f, 0.0f, 2.25f},
    {-2.3f, 0.0f, 2.025f},      {-2.3f, -0.3f, 2.025f},       {-2.5f, -0.3f, 2.25f},
    {-2.5f, 0.0f, 2.25f},       {-2.7f, 0.0f, 2.025f},        {-2.7f, -0.3f, 2.025f},
    {-3.0f, -0.3f, 2.25f},      {-3.0f, 0.0f, 2.25f},         {-2.7f, 0.0f, 1.8f},
    {-2.7f, -0.3f, 1.8f},       {-3.0f, -0.3f, 1.8f},         {-3.0f, 0.0f, 1.8f},
    {-2.7f, 0.0f, 1.575f},      {-2.7f, -0.3f, 1.575f},       {-3.0f, -0.3f, 1.35f},
    {-3.0f, 0.0f, 1.35f},       {-2.5f, 0.0f, 1.125f},        {-2.5f, -0.3f, 1.125f},
    {-2.65f, -0.3f, 0.9375f},   {-2.65f, 0.0f, 0.9375f},      {-2.0f, -0.3f, 0.9f},
    {-1.9f, -0.3f, 0.6f},       {-1.9f, 0.0f, 0.6f},          {1.7f, 0.0f, 1.425f},
    {1.7f, -0.66f, 1.425f},     {1.7f, -0.66f, 0.6f},         {1.7f, 0.0f, 0.6f},
    {2.6f, 0.0f, 1.425f},       {2.6f, -0.66f, 1.425f},       {3.1f, -0.66f, 0.825f},
    {3.1f, 0.0f, 0.825f},       {2.3f, 0.0f, 2.1f},           {2.3f, -0.25f, 2.1f},
    {2.4f, -0.25f, 2.025f},     {2.4f, 0.0f, 2.025f},         {2.7f, 0.0f, 2.4f},
    {2.7f, -0.25f, 2.4f},       {3.3f, -0.25f, 2.4f},         {3.3f, 0.0f, 2.4f},
    {2.8f, 0.0f, 2.475f},       {2.8f, -0.25f, 2.475f},       {3.525f, -0.25f, 2.49375f},
    {3.525f, 0.0f, 2.49375f},   {2.9f, 0.0f, 2.475f},         {2.9f, -0.15f, 2.475f},
    {3.45f, -0.15f, 2.5125f},   {3.45f, 0.0f, 2.5125f},       {2.8f, 0.0f, 2.4f},
    {2.8f, -0.15f, 2.4f},       {3.2f, -0.15f, 2.4f},         {3.2f, 0.0f, 2.4f},
    {0.0f, 0.0f, 3.15f},        {0.8f, 0.0f, 3.15f},          {0.8f, -0.45f, 3.15f},
    {0.45f, -0.8f, 3.15f},      {0.0f, -0.8f, 3.15f},         {0.0f, 0.0f, 2.85f},
    {1.4f, 0.0f, 2.4f},         {1.4f, -0.784f, 2.4f},        {0.784f, -1.4f, 2.4f},
    {0.0f, -1.4f, 2.4f},        {0.4f, 0.0f, 2.55f},          {0.4f, -0.224f, 2.55f},
    {0.224f, -0.4f, 2.55f},     {0.0f, -0.4f, 2.55f},         {1.3f, 0.0f, 2.55f},
    {1.3f, -0.728f, 2.55f},     {0.728f, -1.3f, 2.55f},       {0.0f, -1.3f, 2.55f},
    {1.3f, 0.0f, 2.4f},         {1.3f, -0.728f, 2.4f},        {0.728f, -1.3f, 2.4f},
    {0.0f, -1.3f, 2.4f},        {0.0f, 0.0f, 0.0f},           {1.425f, -0.798f, 0.0f},
    {1.5f, 0.0f, 0.075f},       {1.425f, 0.0f, 0.0f},         {0.798f, -1.425f, 0.0f},
    {0.0f, -1.5f, 0.075f},      {0.0f, -1.425f, 0.0f},        {1.5f, -0.84f, 0.075f},
    {0.84f, -1.5f, 0.075f},
};
// clang-format on

// The ten patches, four rows of four control points each (row = v, column = u), oriented so
// that dP/du x dP/dv points out of the pot, and how many mirror copies each one has (4: x and
// y mirrored; 2: y mirrored).
struct Patch {
  int cp[16];
  int copies;
};
// clang-format off
constexpr Patch kPatches[10] = {
    {{102, 103, 104, 105, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 4},          // rim
    {{12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27}, 4},        // body, upper
    {{24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}, 4},        // body, lower
    {{96, 96, 96, 96, 97, 98, 99, 100, 101, 101, 101, 101, 0, 1, 2, 3}, 4},       // lid knob
    {{0, 1, 2, 3, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117}, 4},  // lid
    {{118, 118, 118, 118, 124, 122, 119, 121, 123, 126, 125, 120, 40, 39, 38, 37}, 4},  // bottom
    {{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56}, 2},        // handle, upper
    {{53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 28, 65, 66, 67}, 2},        // handle, lower
    {{68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83}, 2},        // spout, base
    {{80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95}, 2},        // spout, tip
};
// clang-format on

constexpr float kTopZ = 3.15f;

void Bernstein(float t, float b[4]) {
  float s = 1.0f - t;
  b[0] = s * s * s;
  b[1] = 3.0f * t * s * s;
  b[2] = 3.0f * t * t * s;
  b[3] = t * t * t;
}

// Welds points closer than a tolerance into one vertex (a hash of cells a little larger than
// the tolerance; a point is compared with the points of its cell and the 26 around it).
class Welder {
 public:
  explicit Welder(std::vector<Point3>& verts) : verts_(verts) {}
  int Add(const Point3& p) {
    int64_t c[3] = {Cell(p.x), Cell(p.y), Cell(p.z)};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = cells_.find(Key(c[0] + dx, c[1] + dy, c[2] + dz));
          if (it == cells_.end()) continue;
          for (int v : it->second)
            if ((verts_[size_t(v)] - p).LengthSquared() < kTol * kTol) return v;
        }
    int v = int(verts_.size());
    verts_.push_back(p);
    cells_[Key(c[0], c[1], c[2])].push_back(v);
    return v;
  }

 private:
  static constexpr float kTol = 1e-5f;
  static constexpr float kCell = 1e-3f;
  static int64_t Cell(float x) { return int64_t(std::floor(x / kCell)); }
  static int64_t Key(int64_t x, int64_t y, int64_t z) {
    return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791);
  }
  std::vector<Point3>& verts_;
  std::unordered_map<int64_t, std::vector<int>> cells_;
};

}  // namespace

void TeapotObject::BuildMesh(Mesh& m) const {
  m = Mesh();
  m.setNumMaps(1);
  const int s = ClampCount(segments, 1, 64);
  const float scale = std::fabs(radius) / 2.0f;
  const float twoPi = 2.0f * std::numbers::pi_v<float>;
  Welder welder(m.verts);
  std::vector<int> ids(size_t((s + 1) * (s + 1)));
  std::vector<Point3> grid(ids.size());

  for (const Patch& patch : kPatches) {
    for (int copy = 0; copy < patch.copies; ++copy) {
      const float sx = (copy & 2) ? -1.0f : 1.0f, sy = (copy & 1) ? -1.0f : 1.0f;
      // One mirror turns the patch inside out; reversing its columns turns it back.
      const bool flip = sx * sy < 0.0f;
      Point3 cp[4][4];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const float* p = kPoints[patch.cp[r * 4 + (flip ? 3 - c : c)]];
          cp[r][c] = Point3(sx * p[0], sy * p[1], p[2]);
        }
      // Evaluate the (s + 1) x (s + 1) grid in patch units.
      for (int j = 0; j <= s; ++j) {
        float bv[4];
        Bernstein(float(j) / float(s), bv);
        for (int i = 0; i <= s; ++i) {
          float bu[4];
          Bernstein(float(i) / float(s), bu);
          Point3 p;
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p += cp[r][c] * (bv[r] * bu[c]);
          grid[size_t(j * (s + 1) + i)] = p;
          ids[size_t(j * (s + 1) + i)] = welder.Add(p * scale);
        }
      }
      // Cylindrical texture coordinates around z (u once around, v up the pot). A point on the
      // axis takes the u of its neighbour in the next row; a patch across the seam at -x is
      // unwrapped past u = 1 so that it does not smear the whole map across itself.
      std::vector<float> us(grid.size());
      for (size_t k = 0; k < grid.size(); ++k) {
        const Point3& p = grid[k];
        us[k] = 0.5f + std::atan2(p.y, p.x) / twoPi;
      }
      for (int j = 0; j <= s; ++j)
        for (int i = 0; i <= s; ++i) {
          const Point3& p = grid[size_t(j * (s + 1) + i)];
          if (p.x * p.x + p.y * p.y > 1e-10f) continue;
          int jn = j < s ? j + 1 : j - 1;
          us[size_t(j * (s + 1) + i)] = us[size_t(jn * (s + 1) + i)];
        }
      float umin = 1.0f, umax = 0.0f;
      for (float u : us) umin = std::min(umin, u), umax = std::max(umax, u);
      if (umax - umin > 0.5f)
        for (float& u : us)
          if (u < 0.5f) u += 1.0f;
      MeshMap& ch = m.maps[0];
      const int t0 = int(ch.tv.size());
      for (size_t k = 0; k < grid.size(); ++k) ch.tv.emplace_back(us[k], grid[k].z / kTopZ, 0.0f);
      AddGrid(
          m, s, s, [&](int i, int j) { return ids[size_t(j * (s + 1) + i)]; },
          [&](int i, int j) { return t0 + j * (s + 1) + i; }, smooth ? 1u : 0u, 0);
    }
  }
  m.buildNormals();
}

int TeapotObject::Save(ISave* isave) {
  SavePrimitiveParams(isave, smooth, {radius}, {segments});
  return IO_OK;
}

int TeapotObject::Load(ILoad* iload) {
  return LoadPrimitiveParams(iload, smooth, {&radius}, {&segments});
}
