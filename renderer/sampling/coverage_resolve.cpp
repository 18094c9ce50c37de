// The coverage buffer's resolve: a band line's triangle-line records become coverage-mask
// fragments per pixel, kept front to back with per-sample visibility; each pixel is then either
// composited from its fragments (each shaded once, at one sample) or, where a material or the
// raytrace options ask for it, supersampled by shading the fragments' samples adaptively.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "octree/ray_ops.h"
#include "sampling/coverage_buffer_renderer.h"
#include "sampling/pixel_output.h"
#include "sampling/subdivide.h"
#include "scene/instance.h"
#include "shading/shade_hit.h"
#include "state/frame_state.h"
#include "state/random15.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"

namespace veltra {

namespace {

constexpr size_t FRAGMENTS_PER_BLOCK = COVERAGE_POOL_BLOCK / sizeof(Fragment);
static_assert(FRAGMENTS_PER_BLOCK >= 16, "a pool block holds a useful number of fragments");
// The colour threshold: antiAliasingThreshold in steps of 1/255.
constexpr double THRESHOLD_STEP = 0.003921568859368563;
// Opacity from the average transparency.
constexpr float THIRD = 0.33333334f;
// The distance of a sample whose ray runs along (or cannot meet) the plane: behind everything.
constexpr float NO_DISTANCE = 1e30f;
// The per-pixel random draws of the resolve (time indices) use this sample number.
constexpr int RESOLVE_SEED_SAMPLE = PIXEL_SEED_SAMPLE + 1;

bool transparentFragment(const Fragment& f) { return (f.flags & FRAGMENT_TRANSPARENT) != 0; }

// Where the pinhole ray through supersampled raster position (x, y) meets the plane
// N . p + d = 0: its distance (NO_DISTANCE when it runs along the plane), and the ray.
float planeDistance(const CameraProjection* camera, const Point3& N, float d, float x, float y,
                    PrimaryRay* out = nullptr) {
  PrimaryRay ray;
  camera->generatePinholeRay(1, x, y, ray);
  if (out) *out = ray;
  const float nd = N % ray.dir;
  if (nd == 0.0f) return NO_DISTANCE;
  const float t = -((N % ray.origin) + d) / nd;
  return std::isfinite(t) ? t : NO_DISTANCE;
}

void recount(Fragment& f) { f.count = maskCount(f.mask); }

// The visible-sample decisions between fragments of one pixel.
class Visibility {
 public:
  Visibility(const CameraProjection* camera, int K) : camera_(camera), K_(K) {}

  // The distance of sample (column, row) of f (computed on first use).
  float distance(Fragment& f, int column, int row) const {
    const int k = row * 8 + column;
    if (!maskTest(f.known, column, row)) {
      f.distance[k] = planeDistance(camera_, f.normal, f.planeD, float(f.x0 + column) + 0.5f,
                                    float(f.y0 + row) + 0.5f);
      maskSet(f.known, column, row);
    }
    return f.distance[k];
  }

  // Narrows f's range once to its own samples: the four corners of a fragment that covers the
  // whole grid, otherwise the first and last covered sample of every covered row.
  void narrow(Fragment& f) const {
    if (f.narrowed) return;
    f.narrowed = 1;
    float lo = NO_DISTANCE, hi = -NO_DISTANCE;
    auto take = [&](int c, int r) {
      const float t = distance(f, c, r);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    };
    if (f.count == K_ * K_) {
      take(0, 0);
      take(K_ - 1, 0);
      take(0, K_ - 1);
      take(K_ - 1, K_ - 1);
    } else {
      for (int r = 0; r < K_; ++r) {
        int first = -1, last = -1;
        for (int c = 0; c < K_; ++c)
          if (maskTest(f.mask, c, r)) {
            if (first < 0) first = c;
            last = c;
          }
        if (first < 0) continue;
        take(first, r);
        if (last != first) take(last, r);
      }
    }
    if (lo <= hi) {
      f.nearT = lo;
      f.farT = hi;
    }
  }

  // Decides which of F and E sees their shared samples, clearing the samples each loses, and
  // answers whether F belongs in front of E in the pixel's list. An opaque fragment wholly in
  // front takes its samples from the other; with overlapping ranges (narrowed once) the shared
  // samples are decided one by one: the farther loses a sample to an opaque nearer one (F, the
  // fragment being placed, loses ties), a transparent nearer one leaves it to both.
  bool resolve(Fragment& F, Fragment& E) const {
    bool precede = false;
    if (ordered(F, E, precede)) return precede;
    narrow(F);
    narrow(E);
    if (ordered(F, E, precede)) return precede;
    uint32_t common[2] = {F.mask[0] & E.mask[0], F.mask[1] & E.mask[1]};
    if (!maskEmpty(common)) {
      forEachSample(common, [&](int c, int r) {
        const bool fNearer = distance(F, c, r) < distance(E, c, r);
        const Fragment& nearer = fNearer ? F : E;
        if (!transparentFragment(nearer)) maskClear(fNearer ? E.mask : F.mask, c, r);
      });
      recount(F);
      recount(E);
    }
    // A transparent fragment goes in front of an opaque one it shares samples with (it keeps
    // only those where it is nearer); otherwise the nearer range goes first.
    if (transparentFragment(F) != transparentFragment(E)) return transparentFragment(F);
    return F.nearT < E.nearT;
  }

 private:
  // The wholly-in-front cases; false when the ranges overlap.
  static bool ordered(Fragment& F, Fragment& E, bool& precede) {
    if (F.farT < E.nearT) {
      if (!transparentFragment(F)) takeSamples(F, E);
      precede = true;
      return true;
    }
    if (F.nearT > E.farT) {
      if (!transparentFragment(E)) takeSamples(E, F);
      precede = false;
      return true;
    }
    return false;
  }
  static void takeSamples(const Fragment& front, Fragment& behind) {
    if (((front.mask[0] & behind.mask[0]) | (front.mask[1] & behind.mask[1])) == 0) return;
    behind.mask[0] &= ~front.mask[0];
    behind.mask[1] &= ~front.mask[1];
    recount(behind);
  }

  const CameraProjection* camera_;
  int K_;
};

// Removes every fragment without samples from the list.
void dropEmpty(FragmentPool& pool, Fragment*& head) {
  for (Fragment** link = &head; *link;) {
    Fragment* f = *link;
    if (f->count > 0) {
      link = &f->next;
      continue;
    }
    *link = f->next;
    pool.release(f);
  }
}

// Whether a fragment's instance asks for the pixel to be supersampled by tracing: the
// material's supersampling requirement, or (with adaptiveSupersampling) raytraced refraction
// while a trace level is not 0 or raytraced reflection while the reflection level is not 0.
bool asksForSupersampling(const RenderContext& rc, const Instance* inst) {
  if (inst->supersample) return true;
  if (!rc.adaptiveSupersampling) return false;
  if ((inst->raytraceFlags & RT_REFRACTS) &&
      (rc.reflectionTraceLevel != 0 || rc.refractionTraceLevel != 0))
    return true;
  return (inst->raytraceFlags & RT_REFLECTS) && rc.reflectionTraceLevel != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fragment pools

FragmentPool::~FragmentPool() { freeBlocks(); }

Fragment* FragmentPool::take() {
  Fragment* f = freeList;
  if (f) {
    freeList = f->next;
  } else {
    if (usedInBlock >= FRAGMENTS_PER_BLOCK || usedBlocks == 0) {
      if (usedBlocks >= blocks.size()) {
        void* b = nullptr;
        rendererAlloc(this, &b, COVERAGE_POOL_BLOCK);
        blocks.push_back(b);
      }
      ++usedBlocks;
      usedInBlock = 0;
    }
    f = static_cast<Fragment*>(blocks[usedBlocks - 1]) + usedInBlock++;
  }
  // Default-initialised: every field but the per-sample distances takes its initial value.
  return new (f) Fragment;
}

void FragmentPool::release(Fragment* f) {
  f->next = freeList;
  freeList = f;
}

void FragmentPool::reset(int width) {
  usedBlocks = 0;
  usedInBlock = 0;
  freeList = nullptr;
  if (heads.size() != size_t(std::max(width, 0)))
    heads.assign(size_t(std::max(width, 0)), nullptr);
  else
    std::fill(heads.begin(), heads.end(), nullptr);
  firstTouched = 65535;
  lastTouched = -1;
}

long long FragmentPool::freeBlocks() {
  long long bytes = 0;
  for (void* b : blocks) {
    rendererFree(this, b);
    bytes += (long long)COVERAGE_POOL_BLOCK;
  }
  blocks.clear();
  usedBlocks = usedInBlock = 0;
  freeList = nullptr;
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Compositing

namespace {

// The result of compositing a list over a set of samples: colour, opacity and coverage.
struct CompositeResult {
  AColor colour{0, 0, 0, 1};
  float alpha = 0.0f;
  float coverage = 0.0f;
};

}  // namespace

class CoverageComposite {
 public:
  CoverageComposite(CoverageBufferRenderer& cb, ThreadRecord& tr, int column)
      : cb_(cb), rs_(cb.state), tr_(tr), column_(column) {}

  // Composites the fragments from f on over the samples M (top: the pixel's own list, not what
  // lies behind a transparent fragment).
  void run(Fragment* f, const uint32_t M[2], bool top, CompositeResult& out) {
    // The samples where f is in front, and the rest.
    const uint32_t V[2] = {M[0] & f->mask[0], M[1] & f->mask[1]};
    const uint32_t U[2] = {M[0] & ~f->mask[0], M[1] & ~f->mask[1]};
    const int nM = maskCount(M), nV = maskCount(V);
    const float s = nM > 0 ? float(nV) / float(nM) : 0.0f;

    // What the rest of the list shows on the other samples.
    CompositeResult B1;
    if (f->next && !maskEmpty(U)) run(f->next, U, top, B1);

    // f itself, shaded once.
    bool shaded = false;
    AColor D(0, 0, 0, 1);
    Color tau(0, 0, 0);
    float o = 0.0f, cf = 0.0f;
    if (nV > 0 && !(rs_.frame.selectedOnly && (!f->instance->selected || !top))) {
      RayHit hit;
      const bool fresh = shade(*f, hit);
      shaded = true;
      D = f->shadeColour;
      tau = f->shadeTransparency;
      cf = float(nV) * cb_.invSampleCount;
      o = 1.0f - (tau.r + tau.g + tau.b) * THIRD;
      if (top && cb_.gbufferRequested) {
        const int centre = cb_.centreSample;
        if (fresh && maskTest(V, centre, centre)) {
          tr_.gbufferInstance = f->instance;
          storeSampleChannels(rs_, tr_, column_, hit, cf);
        }
        addPixelInstance(rs_, tr_, f->instance, nV, D * cf);
      }
    }

    // What lies behind a transparent f on its own samples.
    CompositeResult B2;
    bool behind = false;
    if (shaded && !f->atmosphereFree && transparentFragment(*f) && f->next) {
      run(f->next, V, false, B2);
      behind = B2.coverage > 0.0f;
    }

    // The blend.
    if (s == 0.0f && B1.alpha == 0.0f) return;
    if (behind) {
      out.colour.r = s * (D.r + tau.r * B2.colour.r) + (1.0f - s) * B1.colour.r;
      out.colour.g = s * (D.g + tau.g * B2.colour.g) + (1.0f - s) * B1.colour.g;
      out.colour.b = s * (D.b + tau.b * B2.colour.b) + (1.0f - s) * B1.colour.b;
      out.colour.a = s * D.a + (1.0f - s) * B1.colour.a;
      out.alpha = s * (o + (1.0f - o) * B2.alpha) + (1.0f - s) * B1.alpha;
    } else {
      if (shaded && rs_.frame.needsBackground && !rs_.frame.selectedOnly && o < 1.0f &&
          !f->atmosphereFree) {
        // The background through f: seen along the ray f was shaded on, at that sample.
        const AColor bg = BackgroundAt(rs_.view, f->shadeX, f->shadeY, &f->sampleRay);
        D.r += bg.r * tau.r;
        D.g += bg.g * tau.g;
        D.b += bg.b * tau.b;
      }
      out.colour = D * s + B1.colour * (1.0f - s);
      out.alpha = s * o + (1.0f - s) * B1.alpha;
    }
    out.coverage = cf + B1.coverage;
  }

  // Shades f once, at its first covered sample (row by row): the sample's pinhole ray meets
  // the face's plane there. Answers true when f was shaded now (hit then holds its hit).
  bool shade(Fragment& f, RayHit& hit) {
    if (f.shaded) return false;
    cb_.shadedSamples.add(tr_.index);
    int column = 0, row = 0;
    bool found = false;
    forEachSample(f.mask, [&](int c, int r) {
      if (found) return;
      column = c;
      row = r;
      found = true;
    });
    const float sx = float(f.x0 + column) + 0.5f, sy = float(f.y0 + row) + 0.5f;
    PrimaryRay ray;
    float t = planeDistance(cb_.camera, f.normal, f.planeD, sx, sy, &ray);
    if (t == NO_DISTANCE) t = f.nearT;
    firstHitRecord(hit, ray, t, f.instance, f.face, tr_.index, sx * rs_.frame.invK,
                   sy * rs_.frame.invK);
    hit.ray.sampleColumn = column;
    hit.ray.sampleRow = row;
    hit.fragment = &f;
    tr_.traceDepthLimit = depthLimitFor(rs_.view, f.instance);
    AColor colour;
    hit.colour = &colour;
    ShadeHit(hit, rs_.view);
    hit.colour = nullptr;
    f.shaded = FRAGMENT_SHADED;
    f.shadeColour = colour;
    f.shadeTransparency = hit.transparency;
    f.atmosphereFree = hit.atmosphereFree;
    f.sampleRay = ray;
    f.shadeX = hit.rasterX;
    f.shadeY = hit.rasterY;
    return true;
  }

 private:
  CoverageBufferRenderer& cb_;
  const RenderState& rs_;
  ThreadRecord& tr_;
  int column_;
};

// ---------------------------------------------------------------------------------------------
// Traced supersampling of a pixel

namespace {

// The samples of a supersampled coverage pixel: a cell that a fragment covers is shaded at its
// own distance along its pinhole ray (continuing through transparent surfaces); an empty cell
// is like a traced ray that hit nothing.
class FragmentSamples : public SampleTracer {
 public:
  FragmentSamples(const RenderState& rs, ThreadRecord& tr, int column, int line, int centre,
                  bool gbuffer, ThreadCounters& counts)
      : rs_(rs),
        tr_(tr),
        column_(column),
        line_(line),
        centre_(centre),
        gbuffer_(gbuffer),
        counts_(counts) {}

  void trace(SampleGrid& grid, int c, int row) override {
    const RenderContext& rc = rs_.rc;
    SampleCell& cell = grid.at(c, row);
    ++tr_.pixelSampleCount;
    tr_.randomState = sampleSeed(int(rs_.frame.frameTime), line_, column_, row * 8 + c);
    const float sx = float(grid.x0 + c) + 0.5f, sy = float(grid.y0 + row) + 0.5f;
    if (!cell.instance) {
      if (rc.renderOverImage) return;
      cell.colour = (rs_.frame.needsBackground && !rs_.frame.selectedOnly)
                        ? BackgroundAt(rs_.view, sx * rs_.frame.invK, sy * rs_.frame.invK)
                        : AColor(0, 0, 0, 0);
      return;
    }
    counts_.add(tr_.index);
    PrimaryRay ray;
    rc.cameraProjection->generatePinholeRay(1, sx, sy, ray);
    RayHit hit;
    firstHitRecord(hit, ray, cell.t, cell.instance, cell.face, tr_.index, sx * rs_.frame.invK,
                   sy * rs_.frame.invK);
    hit.ray.sampleColumn = c;
    hit.ray.sampleRow = row;
    hit.ray.blurSampleIndex = cell.timeIndex;
    tr_.traceDepthLimit = depthLimitFor(rs_.view, cell.instance);
    ShadeFirstHit(rs_.view, hit, cell.colour, hit.rasterX, hit.rasterY);
    if (!hit.instance) {
      cell.colour.a = 0.0f;
      return;
    }
    if (gbuffer_) {
      addPixelInstance(rs_, tr_, cell.instance, 1, cell.colour);
      if (c == centre_ && row == centre_) {
        tr_.gbufferInstance = cell.instance;
        storeSampleChannels(rs_, tr_, column_, hit, 1.0f);
      }
    }
  }

 private:
  const RenderState& rs_;
  ThreadRecord& tr_;
  int column_, line_, centre_;
  bool gbuffer_;
  ThreadCounters& counts_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines and pixels

void CoverageBufferRenderer::startResolve() {
  const RenderContext& rc = state.rc;
  threshold = float(double(rc.antiAliasingThreshold) * THRESHOLD_STEP);
  invSampleCount = 1.0f / float(std::max(sampleCount, 1));
  gbufferRequested = state.frame.gbufferRequested;
  forceSubdivide = (rc.softShadows || rc.objectMotionBlur) ? 1 : 0;
  // One pool per thread record, made here while no worker runs (each worker then touches only
  // its own).
  const size_t records = state.job.threadRecords.size();
  if (pools.size() < records) pools.resize(records);
  shadedSamples.reset(records);
}

void CoverageBufferRenderer::resolveLine(ThreadRecord& tr, int line) {
  const RenderState& rs = state;
  const RenderContext& rc = rs.rc;
  if (size_t(tr.index) >= pools.size()) return;
  FragmentPool& pool = pools[size_t(tr.index)];
  const bool background = rs.frame.needsBackground && !rs.frame.selectedOnly;

  // A line without triangles: only the background.
  const TriangleLineList* list = lineList(line);
  if (!list || list->count == 0) {
    if (!rc.renderOverImage && background) BackgroundLine(rs.view, tr, line);
    return;
  }

  // Fragments of every record into the pixels' lists.
  const int W = std::min(width, tr.width);
  pool.reset(W);
  // The records of a line lie scattered over the band's blocks: the next one is fetched while
  // this one is turned into fragments.
  for (uint32_t h = list->head; h != TRI_LINE_NONE;) {
    const TriangleLineRecord* rec = record(h);
    if (!rec) break;
    if (const TriangleLineRecord* ahead = record(rec->next)) {
      __builtin_prefetch(ahead);
      __builtin_prefetch(reinterpret_cast<const char*>(ahead) + sizeof(TriangleLineRecord) - 1);
    }
    addFragments(pool, *rec, line);
    h = rec->next;
  }

  // The pixels: every column when a background is needed, else those with fragments.
  int from = std::max(columnFirst, 0), to = std::min(columnLast, W - 1);
  if (!background) {
    from = std::max(from, pool.firstTouched);
    to = std::min(to, pool.lastTouched);
  }
  for (int i = from; i <= to; ++i) {
    if (rs.pass.abortRequested) break;
    if (Fragment* head = pool.heads[size_t(i)]) {
      resolvePixel(tr, head, i, line);
    } else if (background && !rc.renderOverImage) {
      const AColor bg = BackgroundAt(rs.view, float(i) + 0.5f, float(line) + 0.5f);
      tr.lineColor[i] = bg;
      tr.lineRealColor[i] = Color(bg.r, bg.g, bg.b);
    }
  }
}

void CoverageBufferRenderer::addFragments(FragmentPool& pool, const TriangleLineRecord& rec,
                                          int line) {
  Instance* inst = recordInstance(rec);
  const int face = rec.face;
  if (!inst || !inst->mesh || face < 0 || size_t(face) >= inst->mesh->faceNormals.size() ||
      size_t(face) >= inst->faceRecords.size())
    return;
  const int K = gridSize;
  const Point3 N = inst->mesh->faceNormals[size_t(face)];
  const float d = inst->faceRecords[size_t(face)].d;
  const bool transparent =
      inst->transparent || (face < inst->faceTransparent.GetSize() && inst->faceTransparent[face]);
  const bool blurCopy = state.rc.objectMotionBlur && inst->motionBlurType == 1;

  // The template: the triangle's distance range over the record (the two ends of every span)
  // and the pixels it reaches.
  float nearT = NO_DISTANCE, farT = -NO_DISTANCE;
  int pxFirst = INT_MAX, pxLast = -1;
  for (int i = 0; i < K; ++i) {
    const CoverageSpan& sp = rec.spans[i];
    if (sp.empty()) continue;
    const float y = float(line * K + i) + 0.5f;
    const float t0 = planeDistance(camera, N, d, float(sp.first) + 0.5f, y);
    const float t1 = planeDistance(camera, N, d, float(sp.last) + 0.5f, y);
    nearT = std::min({nearT, t0, t1});
    farT = std::max({farT, t0, t1});
    pxFirst = std::min(pxFirst, sp.first / K);
    pxLast = std::max(pxLast, sp.last / K);
  }
  pxFirst = std::max(pxFirst, 0);
  pxLast = std::min(pxLast, int(pool.heads.size()) - 1);

  // One fragment per pixel with covered samples: each row's span clipped to the pixel.
  for (int px = pxFirst; px <= pxLast; ++px) {
    uint32_t mask[2] = {0, 0};
    const int c0 = px * K, c1 = c0 + K - 1;
    for (int i = 0; i < K; ++i) {
      const CoverageSpan& sp = rec.spans[i];
      const int a = std::max(sp.first, c0), b = std::min(sp.last, c1);
      if (a > b) continue;
      mask[i >> 2] |= uint32_t(spanRowBits(a - c0, b - c0)) << ((3 - (i & 3)) * 8);
    }
    const int count = maskCount(mask);
    if (count == 0) continue;
    Fragment* f = pool.take();
    f->flags = transparent ? FRAGMENT_TRANSPARENT : 0;
    f->mask[0] = mask[0];
    f->mask[1] = mask[1];
    f->instance = inst;
    f->x0 = c0;
    f->y0 = line * K;
    f->nearT = nearT;
    f->farT = farT;
    f->face = face;
    f->count = count;
    f->normal = N;
    f->planeD = d;
    // The random draws of a blur copy's thinning (no other fragment draws).
    uint32_t rng = 0;
    if (blurCopy)
      rng = mixSeed(sampleSeed(int(state.frame.frameTime), line, px, RESOLVE_SEED_SAMPLE),
                    uint32_t(rec.instanceIndex) * 65599u + uint32_t(face));
    insertFragment(pool, pool.heads[size_t(px)], f, rng);
    pool.firstTouched = std::min(pool.firstTouched, px);
    pool.lastTouched = std::max(pool.lastTouched, px);
  }
}

void CoverageBufferRenderer::insertFragment(FragmentPool& pool, Fragment*& head, Fragment* f,
                                            uint32_t& rng) {
  const Visibility vis(camera, gridSize);
  const bool blurCopy = state.rc.objectMotionBlur && f->instance->motionBlurType == 1;

  // The same triangle again (a face clipped into pieces): its samples join the fragment already
  // there, whose visibility against the others is decided again.
  for (Fragment* e = head; e; e = e->next) {
    if (e->instance != f->instance || e->face != f->face) continue;
    e->mask[0] |= f->mask[0];
    e->mask[1] |= f->mask[1];
    recount(*e);
    e->nearT = std::min(e->nearT, f->nearT);
    e->farT = std::max(e->farT, f->farT);
    e->narrowed = 0;
    pool.release(f);
    if (blurCopy) thinBlurCopy(head, *e, rng);
    for (Fragment* g = head; g; g = g->next)
      if (g != e) vis.resolve(*e, *g);
    dropEmpty(pool, head);
    return;
  }

  if (blurCopy) {
    thinBlurCopy(head, *f, rng);
    if (f->count == 0) {
      pool.release(f);
      return;
    }
  }
  if (!head) {
    f->next = nullptr;
    head = f;
    return;
  }

  // Against every fragment of the list: shared samples decided, emptied fragments dropped; F
  // goes before the first fragment it belongs in front of.
  Fragment** insertAt = nullptr;
  Fragment** link = &head;
  while (*link) {
    Fragment* e = *link;
    const bool precede = vis.resolve(*f, *e);
    if (f->count == 0) {
      pool.release(f);
      dropEmpty(pool, head);
      return;
    }
    if (e->count == 0) {
      *link = e->next;
      pool.release(e);
      continue;
    }
    if (precede && !insertAt) insertAt = link;
    link = &e->next;
  }
  if (!insertAt) insertAt = link;
  f->next = *insertAt;
  *insertAt = f;
}

void CoverageBufferRenderer::thinBlurCopy(Fragment* head, Fragment& f, uint32_t& rng) const {
  const Visibility vis(camera, gridSize);
  const Instance* inst = f.instance;
  const int K = gridSize, all = K * K;
  const bool full = f.count == all;

  // The samples the node's other fragments hold: of this copy (S) and of the others (X).
  uint32_t S[2] = {0, 0}, X[2] = {0, 0};
  for (const Fragment* g = head; g; g = g->next) {
    if (g == &f || g->instance->name != inst->name) continue;
    uint32_t* into = g->instance == inst ? S : X;
    into[0] |= g->mask[0];
    into[1] |= g->mask[1];
  }
  int sameCount = maskCount(S);

  // The candidates: samples no other copy holds, decided by distance against this copy's
  // fragment where one holds the sample already.
  uint32_t candidates[2] = {0, 0};
  if (maskEmpty(S) && maskEmpty(X)) {
    candidates[0] = f.mask[0];
    candidates[1] = f.mask[1];
  } else {
    forEachSample(f.mask, [&](int c, int r) {
      if (maskTest(X, c, r)) return;
      if (!maskTest(S, c, r)) {
        maskSet(candidates, c, r);
        return;
      }
      for (Fragment* g = head; g; g = g->next) {
        if (g == &f || g->instance != inst || !maskTest(g->mask, c, r)) continue;
        if (vis.distance(*g, c, r) <= vis.distance(f, c, r)) return;  // F loses the sample
        maskClear(g->mask, c, r);
        recount(*g);
        --sameCount;
        maskSet(candidates, c, r);
        return;
      }
    });
  }

  // Nothing left, or the copy has its share already.
  const float perCopy = state.frame.blurSliceSamples;
  const int count = maskCount(candidates);
  if (count == 0 || perCopy + 1.0f <= float(sameCount)) {
    f.mask[0] = f.mask[1] = 0;
    f.count = 0;
    return;
  }

  // The copy's quota of the candidates, chosen at random.
  const int most = int(perCopy + 1.0f);
  const int quota = std::min(full ? most : int(float(f.count) / float(all) * perCopy) + 1, most);
  if (quota < count) {
    int cells[64], n = 0;
    forEachSample(candidates, [&](int c, int r) { cells[n++] = r * 8 + c; });
    // A partial shuffle: the first quota cells become a uniform choice of distinct candidates.
    for (int k = 0; k < quota; ++k) {
      const int j =
          k + std::min(n - k - 1, int(float(nextRandom15(rng)) * RANDOM15_SCALE * float(n - k)));
      std::swap(cells[k], cells[j]);
    }
    candidates[0] = candidates[1] = 0;
    for (int k = 0; k < quota; ++k) maskSet(candidates, cells[k] % 8, cells[k] / 8);
  }
  f.mask[0] = candidates[0];
  f.mask[1] = candidates[1];
  recount(f);
}

void CoverageBufferRenderer::resolvePixel(ThreadRecord& tr, Fragment* head, int column, int line) {
  const RenderState& rs = state;
  bool supersample = false;
  for (const Fragment* f = head; f && !supersample; f = f->next)
    supersample = asksForSupersampling(rs.rc, f->instance);
  resetPixelState(tr);
  tr.randomState = sampleSeed(int(rs.frame.frameTime), line, column, RESOLVE_SEED_SAMPLE);
  if (supersample)
    supersamplePixel(tr, head, column, line);
  else
    compositePixel(tr, head, column, line);
  if (gbufferRequested && tr.imageBlurFlag) recordImageBlur(rs, tr, column, line);
  const AColor& c = tr.lineColor[column];
  tr.lineRealColor[column] = Color(c.r, c.g, c.b);
}

void CoverageBufferRenderer::compositePixel(ThreadRecord& tr, Fragment* head, int column,
                                            int line) {
  const RenderState& rs = state;
  const RenderContext& rc = rs.rc;
  const AColor previous = tr.lineColor[column];
  tr.lineColor[column] = AColor(0, 0, 0, 0);
  CompositeResult res;
  CoverageComposite(*this, tr, column).run(head, gridMask, true, res);
  AColor out(res.colour.r, res.colour.g, res.colour.b, res.alpha);
  // The samples no fragment covers: the old image, or the background.
  if (res.coverage < 1.0f) {
    const float rest = 1.0f - res.coverage;
    if (rc.renderOverImage)
      out += previous * rest;
    else if (rs.frame.needsBackground && !rs.frame.selectedOnly)
      out += BackgroundAt(rs.view, float(column) + 0.5f, float(line) + 0.5f) * rest;
  }
  tr.lineColor[column] = out;
  if (gbufferRequested && tr.gbufferInstance) {
    tr.lineCoverage[column] = float(pixelInstanceSamples(tr, tr.gbufferInstance)) * invSampleCount;
    storeBackgroundChannel(rs, tr, column, line);
  }
}

void CoverageBufferRenderer::supersamplePixel(ThreadRecord& tr, Fragment* head, int column,
                                              int line) {
  const RenderState& rs = state;
  const RenderContext& rc = rs.rc;
  const int K = gridSize;
  const Visibility vis(camera, K);

  // Cells empty, then claimed front to back by the fragments' samples (the nearer wins).
  SampleGrid grid;
  grid.x0 = column * K;
  grid.y0 = line * K;
  for (int row = 0; row < K; ++row)
    for (int c = 0; c < K; ++c)
      grid.at(c, row) = SampleCell{nullptr, 0, AColor(0, 0, 0, 0), 0.0f, 0};
  if (rc.objectMotionBlur)
    assignTimeIndices(grid, K, rc.objectBlurSubdivisions, rc.objectBlurSamples, tr.randomState);
  for (Fragment* f = head; f; f = f->next) {
    if (f->count == 0) continue;
    const bool blurCopy = rc.objectMotionBlur && f->instance->motionBlurType == 1;
    forEachSample(f->mask, [&](int c, int row) {
      if (c >= K || row >= K) return;
      SampleCell& cell = grid.at(c, row);
      const float t = vis.distance(*f, c, row);
      if (cell.instance && cell.t < t) return;
      cell.instance = f->instance;
      cell.face = f->face;
      cell.t = t;
      cell.colour = AColor(0, 0, 0, 0);
      if (blurCopy) cell.timeIndex = f->instance->blurCopyIndex;
    });
  }
  int empty = 0;
  for (int row = 0; row < K; ++row)
    for (int c = 0; c < K; ++c) {
      SampleCell& cell = grid.at(c, row);
      if (rs.frame.selectedOnly && cell.instance && !cell.instance->selected)
        cell.instance = nullptr;
      if (cell.instance) continue;
      cell.colour = rc.renderOverImage ? tr.lineColor[column] : AColor(0, 0, 0, 0);
      ++empty;
    }

  SubdivideSettings s;
  s.K = K;
  s.centre = centreSample;
  s.threshold = threshold;
  s.gbufferTop = gbufferRequested != 0;
  s.forcedSpans = (!rc.noEdgeEnhancement && empty > 0) ? edgeEnhancementSpans(K) : 0u;
  if (forceSubdivide && K >= 5) s.forcedSpans |= 1u << (K - 1);
  FragmentSamples samples(rs, tr, column, line, centreSample, gbufferRequested != 0, shadedSamples);
  const AColor c = subdivide(grid, s, samples, 0, 0, K - 1, true);
  tr.lineColor[column] = c;
  if (gbufferRequested) finishSupersampledPixel(rs, tr, grid, K, centreSample, column, line);
}

}  // namespace veltra
