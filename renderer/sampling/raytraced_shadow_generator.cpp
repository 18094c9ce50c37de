#include "sampling/raytraced_shadow_generator.h"

#include <algorithm>
#include <cmath>

#include "octree/scene_octree.h"
#include "sampling/coverage_fragment.h"
#include "sampling/subdivide.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "scene/render_light.h"
#include "shading/background_context.h"
#include "shading/scontext.h"
#include "state/frame_state.h"
#include "state/random15.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr float THRESHOLD_STEP = 1.0f / 255.0f;
// Below this the light's direction has no usable plane across it (the ray is not jittered).
constexpr float JITTER_PLANE_LIMIT = 1e-10f;
constexpr float THIRD = 0.333333f;
constexpr int MAX_GRID = 8;

bool isBlack(const AColor& c) { return c.r <= 0.0f && c.g <= 0.0f && c.b <= 0.0f; }
bool anyLight(const AColor& c) { return c.r > 0.0f || c.g > 0.0f || c.b > 0.0f; }

uint64_t cellBit(int column, int row) { return uint64_t(1) << (row * 8 + column); }

// The distance to the plane N . p + d = 0 along the pinhole ray through supersampled raster
// position (x, y), and the ray; false when the ray runs along the plane.
bool pinholeOnPlane(const CameraProjection* camera, const Point3& N, float d, float x, float y,
                    Point3& point) {
  PrimaryRay ray;
  camera->generatePinholeRay(1, x, y, ray);
  const float nd = N % ray.dir;
  if (nd == 0.0f) return false;
  const float t = -((N % ray.origin) + d) / nd;
  if (!std::isfinite(t)) return false;
  point = ray.origin + ray.dir * t;
  return true;
}

// The shadow query from p along dir over distance for a sample of context, through ray (a
// fresh record, or one started again); colour in and out. 1 = blocked.
int shadowQuery(RaytracedShadowGeneratorImpl& gen, TraceRay& ray, const Point3& p,
                const Point3& dir, float distance, AColor& colour, const RayHit& context) {
  ray.P = p;
  ray.D = dir;
  ray.sampleColumn = context.ray.sampleColumn;
  ray.sampleRow = context.ray.sampleRow;
  ray.blurSampleIndex = context.ray.blurSampleIndex;
  gen.shadowRays.add(context.threadIndex);
  return gen.view->frame.octree->ShadowQuery(&gen, ray, distance, colour, context.cacheSet, context,
                                             gen.lightNumber);
}

// One shadow sample's rays where there is more than the one ray to the light's centre (soft
// shadows, a fragment's samples): from where, to where, through the octree. Built only for
// those; its 8 x 8 sample slots are not worth clearing for a hard shadow's single ray.
class ShadowRays {
 public:
  ShadowRays(RaytracedShadowGeneratorImpl& gen, const RayHit& context, uint32_t seed)
      : gen_(gen), light_(*gen.light), context_(context), rng_(seed) {}

  // The shadow query from p along dir over distance; colour in and out. 1 = blocked. The rays
  // of one shadow sample share one record (a fresh one is 256 bytes to clear), started again
  // for each.
  int query(const Point3& p, const Point3& dir, float distance, AColor& colour,
            const RayHit& context) {
    ray_.restart();
    return shadowQuery(gen_, ray_, p, dir, distance, colour, context);
  }

  // The ray towards a jittered point of cell (row, column) of the light's square, for the unit
  // direction D to the light's centre at distance d: the point is the cell centre moved by up to
  // half a cell on both axes of the plane across D (two draws, first x, then y).
  void jittered(const Point3& D, float d, int row, int column, Point3& dir, float& distance) {
    const float h = light_.softHalfCell;
    const float jx = light_.cellX[row][column] + float(nextRandom15(rng_)) * RANDOM15_SCALE * h;
    const float jy = light_.cellY[row][column] + float(nextRandom15(rng_)) * RANDOM15_SCALE * h;
    Point3 target = D * d;
    const float r = std::sqrt(D.y * D.y + D.z * D.z);
    if (r > JITTER_PLANE_LIMIT) {
      const Point3 E1(r, -D.x * D.y / r, -D.x * D.z / r);
      const Point3 E2(0.0f, D.z / r, -D.y / r);
      target = target + E1 * jx + E2 * jy;
    }
    distance = Length(target);
    dir = distance > 0.0f ? target / distance : D;
  }

  // Soft shadow without anti-aliasing: the adaptive pass over the light's grid (square (x, y)
  // of span s; x columns, y rows). Cells are traced once; squares whose samples all agree
  // (all lit or all blocked) are not split.
  AColor adaptive(const Point3& p, const Point3& D, float d, const AColor& lightColour, int x,
                  int y, int s) {
    const bool centre = (s & 1) == 0;
    const int n = centre ? 5 : 4;
    const int px[5] = {x, x + s, x, x + s, x + s / 2};
    const int py[5] = {y, y, y + s, y + s, y + s / 2};
    AColor sum(0, 0, 0, 0);
    int blocked = 0;
    for (int k = 0; k < n; ++k) {
      const uint64_t bit = cellBit(px[k], py[k]);
      AColor& slot = slots_[py[k]][px[k]];
      if (!(traced_ & bit)) {
        traced_ |= bit;
        slot = lightColour;
        Point3 dir;
        float distance;
        jittered(D, d, py[k], px[k], dir, distance);
        if (query(p, dir, distance, slot, context_)) blocked_ |= bit;
      }
      sum += slot;
      blocked += (blocked_ & bit) ? 1 : 0;
    }
    if (blocked == 0 || blocked == n || s == 1) return sum * (1.0f / float(n));
    const int offset = centre ? s / 2 : (s + 1) / 2, sub = s / 2;
    AColor out = adaptive(p, D, d, lightColour, x, y, sub);
    out += adaptive(p, D, d, lightColour, x + offset, y, sub);
    out += adaptive(p, D, d, lightColour, x, y + offset, sub);
    out += adaptive(p, D, d, lightColour, x + offset, y + offset, sub);
    return out * 0.25f;
  }

  // Coverage sampling of a fragment's samples (see Sample); answers the light's colour over
  // the samples the fragment covers.
  AColor covered(const Fragment& f, const AColor& lightColour, bool soft) {
    const FrameView& v = *gen_.view;
    const RenderContext& rc = v.rc;
    fragment_ = &f;
    // The context of the samples' queries: the hit's, with each sample's point and grid cell.
    RayHit at = context_;
    at_ = &at;
    K_ = std::clamp(v.frame.K, 1, MAX_GRID);
    soft_ = soft;
    threshold_ = light_.softThresholdF;
    // Squares compare their colours (and are split at fixed spans) with soft shadows under
    // edge enhancement or with object motion blur; otherwise the share of blocked samples
    // decides.
    compareColours_ = (soft && !rc.noEdgeEnhancement) || rc.objectMotionBlur;
    forced_ = compareColours_ ? edgeEnhancementSpans(K_) : 0u;
    for (int row = 0; row < K_; ++row)
      for (int c = 0; c < K_; ++c)
        slots_[row][c] = maskTest(f.mask, c, row) ? lightColour : AColor(0, 0, 0, 1);
    AColor out;
    if (!square(0, 0, K_ - 1, true, out)) return lightColour;
    return out;
  }

 private:
  // One covered sample: its own point on the fragment's plane and its own shadow ray.
  void traceCovered(int column, int row) {
    const Fragment& f = *fragment_;
    const FrameView& v = *gen_.view;
    const uint64_t bit = cellBit(column, row);
    traced_ |= bit;
    AColor& slot = slots_[row][column];
    RayHit& at = *at_;
    Point3 q = context_.point;
    pinholeOnPlane(v.rc.cameraProjection, f.normal, f.planeD, float(f.x0 + column) + 0.5f,
                   float(f.y0 + row) + 0.5f, q);
    at.point = q;
    at.ray.sampleColumn = column;
    at.ray.sampleRow = row;
    Point3 dir;
    float distance = Length(gen_.lightPos - q);
    if (gen_.kind == DIRECT_LGT) {
      dir = light_.direction;
    } else {
      if (!(distance > 0.0f)) return;  // at the light: lit
      dir = (gen_.lightPos - q) / distance;
      if (soft_) {
        const Point3 D = dir;
        jittered(D, distance, std::min(row, light_.softGrid - 1),
                 std::min(column, light_.softGrid - 1), dir, distance);
      }
    }
    if (query(q, dir, distance, slot, at)) blocked_ |= bit;
  }

  bool square(int x, int y, int s, bool top, AColor& out) {
    const Fragment& f = *fragment_;
    const bool centre = (s & 1) == 0 || (top && soft_);
    const int n = centre ? 5 : 4;
    const int px[5] = {x, x + s, x, x + s, x + s / 2};
    const int py[5] = {y, y, y + s, y + s, y + s / 2};
    AColor sum(0, 0, 0, 0);
    int coveredCount = 0, blocked = 0;
    int seen[5];
    for (int k = 0; k < n; ++k) {
      if (!maskTest(f.mask, px[k], py[k])) continue;
      const uint64_t bit = cellBit(px[k], py[k]);
      bool repeat = false;
      for (int j = 0; j < coveredCount; ++j) repeat = repeat || seen[j] == py[k] * 8 + px[k];
      if (repeat) continue;
      if (!(traced_ & bit)) traceCovered(px[k], py[k]);
      seen[coveredCount++] = py[k] * 8 + px[k];
      sum += slots_[py[k]][px[k]];
      blocked += (blocked_ & bit) ? 1 : 0;
    }
    if (coveredCount > 0) {
      const AColor mean = sum * (1.0f / float(coveredCount));
      bool accept;
      if (!compareColours_) {
        accept = blocked == 0 || blocked == coveredCount ||
                 1.0f - float(blocked) / float(coveredCount) <= threshold_;
      } else {
        accept = !((forced_ >> s) & 1u);
        for (int j = 0; j < coveredCount && accept; ++j) {
          const AColor& c = slots_[seen[j] / 8][seen[j] % 8];
          accept = std::fabs(c.r - mean.r) <= threshold_ && std::fabs(c.g - mean.g) <= threshold_ &&
                   std::fabs(c.b - mean.b) <= threshold_;
        }
      }
      if (accept || s <= 1) {
        out = mean;
        return true;
      }
    } else if (s <= 1) {
      return false;
    }
    // Split into four quadrants; the square is the mean of those that saw a covered sample.
    const int offset = (s & 1) ? (s + 1) / 2 : s / 2, sub = s / 2;
    AColor acc(0, 0, 0, 0);
    int parts = 0;
    const int qx[4] = {x, x + offset, x, x + offset}, qy[4] = {y, y, y + offset, y + offset};
    for (int k = 0; k < 4; ++k) {
      AColor q;
      if (square(qx[k], qy[k], sub, false, q)) {
        acc += q;
        ++parts;
      }
    }
    if (parts == 0) return false;
    out = acc * (1.0f / float(parts));
    return true;
  }

  RaytracedShadowGeneratorImpl& gen_;
  const RenderLight& light_;
  const RayHit& context_;
  uint32_t rng_;
  TraceRay ray_;
  uint64_t traced_ = 0, blocked_ = 0;
  // The cells' colour slots, written before they are read (not cleared per shadow sample).
  union Slots {
    Slots() {}
    AColor* operator[](int row) { return cells[row]; }
    AColor cells[MAX_GRID][MAX_GRID];
  } slots_;
  // Coverage sampling.
  const Fragment* fragment_ = nullptr;
  RayHit* at_ = nullptr;  // the query context of the covered samples
  int K_ = 1;
  bool soft_ = false, compareColours_ = false;
  uint32_t forced_ = 0;
  float threshold_ = 0.0f;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Soft-shadow fields

void deriveSoftShadowFields(RenderLight& l) {
  const int n = std::clamp(int(l.softGrid), 1, MAX_GRID);
  l.softGrid = short(n);
  l.softThresholdF = float(l.softThreshold) * THRESHOLD_STEP;
  l.softCells = n * n;
  const float s = l.softSize;
  const float cell = 2.0f * s / float(n);
  l.softHalfCell = cell * 0.5f;
  for (int i = 0; i < MAX_GRID; ++i)
    for (int j = 0; j < MAX_GRID; ++j) {
      l.cellX[i][j] = cell * float(j + 1) - l.softHalfCell - s;
      l.cellY[i][j] = cell * float(i + 1) - l.softHalfCell - s;
    }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

RaytracedShadowGeneratorImpl::RaytracedShadowGeneratorImpl(const FrameView* v, JobState* j)
    : view(v), job(j) {}

RaytracedShadowGeneratorImpl::~RaytracedShadowGeneratorImpl() {
  if (!job) return;
  auto& table = job->shadowGenerators;
  if (tableIndex >= 0 && size_t(tableIndex) < table.size() && table[size_t(tableIndex)] == this)
    table[size_t(tableIndex)] = nullptr;
  if (light && light->generatorIndex == tableIndex) {
    light->generatorIndex = -1;
    light->hasRaytracedShadows = 0;
  }
}

int RaytracedShadowGeneratorImpl::Update(const LightState& ls, const Matrix3& tm, float a,
                                         float b) {
  const FrameView& v = *view;
  const RenderContext& rc = v.rc;

  // The light in the render camera's space.
  values[0] = a;
  values[1] = b;
  lightTM = tm;
  const Matrix3& W = rc.worldToCam;
  lightPos = tm.GetTrans() * W;
  lightToCam = Matrix3(VectorTransform(W, tm.GetRow(0)), VectorTransform(W, tm.GetRow(1)),
                       VectorTransform(W, tm.GetRow(2)), lightPos);
  camToLight = Inverse(lightToCam);
  mirrors = lightToCam.Parity() ? 1 : 0;
  shadowRays.reset(v.job.threadRecords.size());

  // The renderer's table (its slot is kept while this generator lives).
  auto& table = job->shadowGenerators;
  if (!registered) {
    if (tableIndex < 0 || size_t(tableIndex) >= table.size() || table[size_t(tableIndex)] != this) {
      tableIndex = int(table.size());
      table.push_back(this);
    }
    registered = 1;
  }

  // The light being updated.
  lightNumber = v.frame.currentLight;
  light = lightNumber >= 0 && lightNumber < v.job.lightTable.Count() ? v.job.lightTable[lightNumber]
                                                                     : nullptr;
  kind = ls.type;
  if (!light) return 1;
  light->generatorIndex = tableIndex;
  light->hasRaytracedShadows = 1;

  // A directional light: the way to it is its +z axis, and it has no area.
  if (kind == DIRECT_LGT) {
    const Point3 z = lightToCam.GetRow(2);
    const float len = Length(z);
    light->direction = len > 0.0f ? z / len : Point3(0, 0, 1);
    light->softEnable = 0;
  }

  // Soft shadows only while the renderer's switch and the light's own are both on.
  if (!(rc.softShadows && light->softEnable)) light->softEnable = 0;
  deriveSoftShadowFields(*light);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Sampling

float RaytracedShadowGeneratorImpl::Sample(ShadeContext& sc, const Point3& p, Color& color) {
  if (!view || !light || !view->frame.octree || sc.ClassID() != SCONTEXT_CLASS_ID) return 1.0f;
  const FrameView& v = *view;
  const SContext& ctx = static_cast<const SContext&>(sc);
  if (!ctx.hit) return 1.0f;
  const RayHit& hit = *ctx.hit;
  const RenderContext& rc = v.rc;
  const RenderLight& l = *light;
  const bool soft =
      rc.softShadows && l.softEnable && kind != DIRECT_LGT && sc.rayLevel <= l.softMaxLevel;

  // The random draws of this shadow sample depend only on what is sampled (a hard shadow's
  // single ray to the light's centre makes none).
  auto seed = [&] {
    uint32_t s = sampleSeed(int(v.frame.frameTime), int(hit.rasterY), int(hit.rasterX),
                            hit.ray.sampleRow * 8 + hit.ray.sampleColumn);
    s = mixSeed(s, uint32_t(lightNumber));
    s = mixSeed(s, uint32_t(sc.rayLevel));
    return mixSeed(mixSeed(mixSeed(s, p.x), p.y), p.z);
  };

  AColor c(color.r, color.g, color.b, 1.0f);
  bool blocked = false;
  if (sc.mode == SCMODE_NORMAL && sc.rayLevel == 0 && rc.antiAliasing && hit.fragment) {
    // A coverage-buffer fragment: its own samples, each with its own point and ray (jittered,
    // and so drawing, only for soft shadows).
    ShadowRays rays(*this, hit, soft ? seed() : 0u);
    c = rays.covered(*hit.fragment, c, soft);
    blocked = !anyLight(c);
  } else {
    // Towards the light.
    const Point3 v = lightPos - p;
    const float d = Length(v);
    Point3 dir;
    if (kind == DIRECT_LGT) {
      dir = l.direction;
    } else {
      if (!(d > 0.0f)) return 1.0f;
      dir = v / d;
    }
    if (!soft) {
      // Hard: one ray to the light's centre.
      TraceRay ray;
      blocked = shadowQuery(*this, ray, p, dir, d, c, hit) != 0;
    } else if (rc.antiAliasing) {
      // One jittered ray to the cell of the anti-aliasing sample.
      ShadowRays rays(*this, hit, seed());
      const int last = std::max(int(l.softGrid) - 1, 0);
      Point3 jd;
      float jdist;
      rays.jittered(dir, d, std::clamp(hit.ray.sampleRow, 0, last),
                    std::clamp(hit.ray.sampleColumn, 0, last), jd, jdist);
      rays.query(p, jd, jdist, c, hit);
      blocked = isBlack(c);
    } else {
      // The adaptive pass over the whole grid.
      ShadowRays rays(*this, hit, seed());
      c = rays.adaptive(p, dir, d, c, 0, 0, std::max(int(l.softGrid) - 1, 1));
      blocked = isBlack(c);
    }
  }
  // The colour back; the answer.
  color = Color(c.r, c.g, c.b);
  return blocked ? 0.0f : 1.0f;
}

// ---------------------------------------------------------------------------------------------
// The shadow query's filter

void RaytracedShadowGeneratorImpl::Transmission(const RayHit& occluder, AColor& colour, int lightNo,
                                                int lightFacing) {
  const FrameView& v = *view;
  const RenderContext& rc = v.rc;
  Instance* inst = occluder.instance;
  if (!inst || !inst->mtl || !inst->mesh) return;

  // A shadow-mode context for the occluder: only this light, no shadows.
  BackgroundContext bg(v.hostContext());
  SContext sc(v, &bg);
  RayHit at = occluder;
  at.depth = 0;
  if (lightFacing >= 0) at.backFace = lightFacing;
  sc.setupHit(at);
  sc.mode = SCMODE_SHADOW;
  sc.shadow = 0;
  sc.nLights = 0;
  sc.doMaps = rc.mapping;
  sc.ambientLight = rc.frameAmbient;
  sc.point = occluder.point;
  sc.camPos = occluder.ray.P;
  const RenderLight* shadowed =
      lightNo >= 0 && lightNo < v.job.lightTable.Count() ? v.job.lightTable[lightNo] : light;
  sc.shadowLight = shadowed ? shadowed->desc.get() : nullptr;
  sc.shadowGenerator = this;
  sc.lightFacing = lightFacing;

  // The material (a multi-material picks the face's sub-material itself) leaves the
  // transmission in the output transparency.
  inst->mtl->Shade(sc);
  Color tau = sc.out.t;

  // The atmosphere between the occluder and the shadow ray's origin.
  if (rc.shadowAtmospheric && rc.atmos) {
    bg.setRaster(occluder.rasterX, occluder.rasterY);
    bg.setPoint(occluder.ray.P);
    bg.SetView(occluder.ray.D);
    rc.atmos->Shade(bg, occluder.point, occluder.ray.P, sc.out.c, tau, 1);
  }

  // The light through it.
  colour.r = std::max(0.0f, colour.r * tau.r);
  colour.g = std::max(0.0f, colour.g * tau.g);
  colour.b = std::max(0.0f, colour.b * tau.b);
}

int RaytracedShadowGeneratorImpl::LightSpaceBackFacing(const Instance* inst, int face) {
  Point3 cp[3];
  const_cast<Instance*>(inst)->GetCamVerts(face, cp);
  Point3 Q[3];
  for (int k = 0; k < 3; ++k) {
    Q[k] = cp[k] * camToLight;
    if (kind != DIRECT_LGT && Q[k].z < 0.0f) {
      const float s = -1.0f / Q[k].z;
      Q[k].x *= s;
      Q[k].y *= s;
    }
  }
  const float c = (Q[2].y - Q[1].y) * (Q[0].x - Q[1].x) - (Q[0].y - Q[1].y) * (Q[2].x - Q[1].x);
  bool back = c > 0.0f;
  if (mirrors) back = !back;
  if (inst->negParity) back = !back;
  return back ? 1 : 0;
}

void RaytracedShadowGeneratorImpl::AtmosphericShadow(const RayHit& shadowHit, float distance,
                                                     const TraceRay& ray, AColor& colour) {
  const RenderContext& rc = view->rc;
  if (!rc.atmos) return;
  BackgroundContext bg(view->hostContext());
  bg.setRaster(shadowHit.rasterX, shadowHit.rasterY);
  bg.setPoint(shadowHit.point);
  bg.SetView(ray.D);
  Color c(0, 0, 0), tau(1, 1, 1);
  rc.atmos->Shade(bg, ray.P, shadowHit.point + ray.D * distance, c, tau, 1);
  colour.r = std::max(0.0f, colour.r * (1.0f - c.r));
  colour.g = std::max(0.0f, colour.g * (1.0f - c.g));
  colour.b = std::max(0.0f, colour.b * (1.0f - c.b));
  colour.a = std::max(0.0f, 1.0f - (tau.r + tau.g + tau.b) * THIRD);
}

}  // namespace veltra
