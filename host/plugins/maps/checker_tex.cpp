// The checker map: two colours (or two sub-maps) in a two-by-two pattern per tile, with edges
// box-filtered over the footprint and softened by the blur.
#include <algorithm>
#include <cmath>

#include "host/chunks.h"
#include "map_util.h"

using namespace veltra;

namespace {

// The integral over [0, x] of the square wave that is 1 where floor(x) is odd.
float OddIntegral(float x) {
  float h = std::floor(x * 0.5f);
  return h + std::max(0.0f, x - 2.0f * h - 1.0f);
}

// The odd squares' share of [x - w, x + w] (w = 0: the square at x).
float OddShare(float x, float w) {
  if (w <= 0.0f) return float(int64_t(std::floor(x)) & 1);
  return (OddIntegral(x + w) - OddIntegral(x - w)) / (2.0f * w);
}

AColor Side(Texmap* sub, const Color& c, ShadeContext& sc) {
  return sub ? sub->EvalColor(sc) : AColor(c, 1.0f);
}

float Mono(const Color& c) { return (c.r + c.g + c.b) * (1.0f / 3.0f); }

}  // namespace

CheckerTex::~CheckerTex() { DeleteAllRefs(); }

float CheckerTex::Weight(float u, float v, float w) {
  // Squares are half a tile: in units of squares the pattern is odd(x) xor odd(y).
  float su = OddShare(2.0f * u, 2.0f * w), sv = OddShare(2.0f * v, 2.0f * w);
  return su * (1.0f - sv) + sv * (1.0f - su);
}

AColor CheckerTex::EvalColor(ShadeContext& sc) {
  Point3 d;
  Point3 p = uv.Eval(sc, &d);
  const float foot = sc.filterMaps ? 0.5f * std::max(d.x, d.y) : 0.0f;
  const float w = Weight(p.x, p.y, std::max(foot, 0.25f * std::clamp(blur, 0.0f, 1.0f)));
  if (w <= 0.0f) return Side(sub_[0], color1, sc);
  if (w >= 1.0f) return Side(sub_[1], color2, sc);
  return Side(sub_[0], color1, sc) * (1.0f - w) + Side(sub_[1], color2, sc) * w;
}

Point3 CheckerTex::EvalNormalPerturb(ShadeContext& sc) {
  Point3 d;
  Point3 p = uv.Eval(sc, &d);
  const float step = std::max({d.x, d.y, 0.01f});
  const float w = std::max(0.5f * step, 0.25f * std::clamp(blur, 0.0f, 1.0f));
  const float m1 = Mono(color1), m2 = Mono(color2);
  return BumpFromUV(sc, uv, p, step, step, [&](float u, float v) {
    float k = Weight(u, v, w);
    return m1 * (1.0f - k) + m2 * k;
  });
}

ULONG CheckerTex::Requirements(int subMtlNum) {
  ULONG r = uv.Requirements();
  for (Texmap* m : sub_)
    if (m) r |= m->Requirements(subMtlNum);
  return r;
}

void CheckerTex::Update(TimeValue t, Interval& valid) {
  for (Texmap* m : sub_)
    if (m) m->Update(t, valid);
}

ReferenceTarget* CheckerTex::GetReference(int i) { return (i >= 0 && i < 2) ? sub_[i] : nullptr; }

void CheckerTex::SetReference(int i, ReferenceTarget* r) {
  if (i >= 0 && i < 2) sub_[i] = static_cast<Texmap*>(r);
}

ReferenceTarget* CheckerTex::Clone() {
  auto* m = new CheckerTex();
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  m->color1 = color1;
  m->color2 = color2;
  m->blur = blur;
  m->uv = uv;
  CloneSubMaps(*this, *m);
  return m;
}

namespace {
std::vector<chunks::Field> Fields(CheckerTex& m) {
  return {chunks::ColorField(0x0100, m.color1), chunks::ColorField(0x0101, m.color2),
          chunks::FloatField(0x0102, m.blur)};
}
}  // namespace

int CheckerTex::Save(ISave* s) {
  SaveMapBase(s, *this);
  SaveUVGen(s, uv);
  chunks::PutFields(s, Fields(*this));
  return IO_OK;
}

int CheckerTex::Load(ILoad* l) { return LoadMap(l, *this, uv, Fields(*this)); }
