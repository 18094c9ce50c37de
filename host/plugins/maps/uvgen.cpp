// Texture coordinates of the built-in maps, the bump of 2-D maps, and the maps' shared storage.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "host/chunks.h"
#include "map_util.h"

namespace {
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;
}  // namespace

// Picks raw coordinates and their footprint by source, then applies tiling, rotation and offset if
// Is2D() holds. The footprint goes back through duv, which may be null when the caller wants just
// the point.
Point3 UVGen::Eval(ShadeContext& sc, Point3* duv) const {
  Point3 p, d;
  switch (coords) {
    case MapCoords::Explicit:
      p = sc.UVW(channel);
      d = sc.DUVW(channel);
      break;
    case MapCoords::Spherical: {
      Point3 v = Normalize(sc.VectorTo(sc.V(), REF_WORLD));
      // atan2 gives -pi..pi and asin -pi/2..pi/2, so both results land in 0..1: looking along +y
      // gives (0.5, 0.5), straight up gives v = 1. The clamp keeps a z rounded just past 1 from
      // making asin return NaN.
      p = Point3(0.5f + std::atan2(v.x, v.y) / kTwoPi,
                 0.5f + std::asin(std::clamp(v.z, -1.0f, 1.0f)) / kPi, 0.0f);
      break;
    }
    case MapCoords::Screen: {
      Point2 uv, duv2;
      sc.ScreenUV(uv, duv2);
      p = Point3(uv.x, uv.y, 0.0f);
      d = Point3(std::fabs(duv2.x), std::fabs(duv2.y), 0.0f);
      break;
    }
    case MapCoords::ObjectXYZ:
      p = sc.PObj();
      d = sc.DPObj();
      break;
    case MapCoords::WorldXYZ:
      p = sc.PointTo(sc.P(), REF_WORLD);
      d = sc.DP();
      break;
  }
  if (Is2D()) {
    // Tiling comes first, then rotation about the origin, then the offset, which is therefore
    // neither scaled nor turned. With uTiling 2, a quarter turn and no offset, (0.25, 0) becomes
    // (0.5, 0) and then (0, 0.5).
    const float u = p.x * uTiling, v = p.y * vTiling;
    const float c = std::cos(angle), s = std::sin(angle);
    p.x = uOffset + c * u - s * v;
    p.y = vOffset + s * u + c * v;
    // Negative tiling mirrors the map, but a footprint is a width and must stay positive.
    d.x *= std::fabs(uTiling);
    d.y *= std::fabs(vTiling);
    // A turned footprint is not worked out per axis; both axes take the larger width, so 0.01 by
    // 0.04 becomes 0.04 by 0.04.
    if (angle != 0.0f) d.x = d.y = std::max(d.x, d.y);
  }
  if (duv) *duv = d;
  return p;
}

ULONG UVGen::Requirements() const {
  switch (coords) {
    case MapCoords::Explicit:
      return channel == 0 ? MTLREQ_UV : MTLREQ_UV2;
    case MapCoords::ObjectXYZ:
    case MapCoords::WorldXYZ:
      return MTLREQ_XYZ;
    default:
      return 0;
  }
}

namespace veltra {

// The brightness differences span two steps and are not divided by them, so the strength of the
// bump grows with du and dv. The point and the steps are in the map's coordinates, as Eval returns
// them.
Point3 BumpFromUV(ShadeContext& sc, const UVGen& uv, const Point3& at, float du, float dv,
                  const std::function<float(float, float)>& mono) {
  if (uv.coords != MapCoords::Explicit) return Point3(0, 0, 0);
  const float mu = mono(at.x + du, at.y) - mono(at.x - du, at.y);
  const float mv = mono(at.x, at.y + dv) - mono(at.x, at.y - dv);
  // Back from the map's rotated and tiled coordinates to the mesh's u and v directions.
  const float c = std::cos(uv.angle), s = std::sin(uv.angle);
  // This is the inverse of the rotation in Eval. At a quarter turn map x is minus mesh v, so mu =
  // 1 gives gu = 0 and gv = -1.
  float gu = c * mu + s * mv, gv = -s * mu + c * mv;
  // Just the sign of the tiling is undone; its size does not scale the slope.
  if (uv.uTiling < 0.0f) gu = -gu;
  if (uv.vTiling < 0.0f) gv = -gv;
  Point3 dP[3];
  sc.DPdUVW(dP, uv.channel);
  return -(dP[0] * gu + dP[1] * gv);
}

// ---------------------------------------------------------------------------------------------
// Storage

namespace {
constexpr USHORT CHUNK_BASE = 0x4000;
constexpr USHORT CHUNK_UVGEN = 0x4100;

// One table serves saving and loading, so the ids cannot drift apart. The enum travels through the
// caller's int, which lets LoadMap check it before the cast.
std::vector<chunks::Field> UVFields(UVGen& uv, int& coords) {
  using namespace chunks;
  return {IntField(0x0001, coords),       IntField(0x0002, uv.channel),
          FloatField(0x0003, uv.uTiling), FloatField(0x0004, uv.vTiling),
          FloatField(0x0005, uv.uOffset), FloatField(0x0006, uv.vOffset),
          FloatField(0x0007, uv.angle)};
}
}  // namespace

void SaveMapBase(ISave* s, MtlBase& m) {
  s->BeginChunk(CHUNK_BASE);
  m.SaveBase(s);
  s->EndChunk();
}

void SaveUVGen(ISave* s, const UVGen& uv) {
  // The field table takes a non-const UVGen, so saving works on a copy.
  UVGen copy = uv;
  int coords = int(uv.coords);
  s->BeginChunk(CHUNK_UVGEN);
  chunks::PutFields(s, UVFields(copy, coords));
  s->EndChunk();
}

// Reads the base and coordinate containers itself and hands every other id to the map's own
// fields, whose ids must therefore differ from these two.
IOResult LoadMap(ILoad* l, MtlBase& m, UVGen& uv, const std::vector<chunks::Field>& fields) {
  return chunks::ForEach(l, [&](USHORT id) -> IOResult {
    if (id == CHUNK_BASE) return m.LoadBase(l);
    if (id != CHUNK_UVGEN) return chunks::GetField(l, id, fields);
    // Starts from the current value, so data without this field leaves the source as it was.
    int coords = int(uv.coords);
    IOResult r = chunks::GetFields(l, UVFields(uv, coords));
    if (r != IO_OK) return r;
    if (coords < int(MapCoords::Explicit) || coords > int(MapCoords::WorldXYZ)) return IO_ERROR;
    uv.coords = MapCoords(coords);
    return IO_OK;
  });
}

void CloneSubMaps(MtlBase& from, MtlBase& to) {
  for (int i = 0; i < from.NumSubTexmaps(); ++i)
    if (Texmap* m = from.GetSubTexmap(i)) {
      // A map whose Clone returns null is shared between both owners instead of leaving the slot
      // empty.
      ReferenceTarget* c = m->Clone();
      to.SetSubTexmap(i, static_cast<Texmap*>(c ? c : m));
    }
}

}  // namespace veltra
