#include "frame/image_motion_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "host/core.h"
#include "host/node.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "state/renderer_alloc.h"

namespace veltra {

namespace {

constexpr BMM_Color_64 CLEAR_PIXEL{0, 0, 0, 0};
// A half whose end lies closer than this to the pixel's centre (in pixels) does not move.
constexpr float STILL_DISTANCE = 0.01f;

bool isClear(const BMM_Color_64& p) { return p == CLEAR_PIXEL; }

// floor for the drawing loops (std::floor is a library call on the baseline instruction set).
inline int floorInt(float v) {
  const int i = int(v);
  return i - (float(i) > v);
}

AColor toFloat(const BMM_Color_64& p) {
  constexpr float s = 1.0f / 65535.0f;
  return AColor(float(p.r) * s, float(p.g) * s, float(p.b) * s, float(p.a) * s);
}

uint16_t addSaturated(uint16_t a, uint16_t b) { return uint16_t(std::min(65535, int(a) + int(b))); }

// The view of one end of the blur interval: world to camera and the projection scales.
struct TimeView {
  Matrix3 worldToCam;
  float xscale = 0, yscale = 0;
  int projType = PROJ_PERSPECTIVE;
};

// Camera-space point to raster position with the view's scales; the centre stays the frame's.
Point2 project(const RenderContext& rc, const TimeView& v, const Point3& q) {
  if (v.projType == PROJ_PARALLEL) return Point2(rc.xc + q.x * v.xscale, rc.yc + q.y * v.yscale);
  return Point2(rc.xc + q.x * v.xscale / q.z, rc.yc + q.y * v.yscale / q.z);
}

// Clips the segment a-b to the rectangle [0, w] x [0, h] (Liang-Barsky); false when nothing of
// it is inside.
bool clipSegment(Point2& a, Point2& b, float w, float h) {
  float t0 = 0.0f, t1 = 1.0f;
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {a.x, w - a.x, a.y, h - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0f) {
      if (q[i] < 0.0f) return false;
      continue;
    }
    const float t = q[i] / p[i];
    if (p[i] < 0.0f)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const Point2 from = a;
  a = Point2(from.x + t0 * dx, from.y + t0 * dy);
  b = Point2(from.x + t1 * dx, from.y + t1 * dy);
  return true;
}

// One half of a pixel's smear: where the pixel's point lies at the other time.
struct Half {
  bool drawn = false;  // in front of the camera at that time
  Point2 end;          // raster position of the point (continuous)
  bool still = false;  // the end lies on the pixel's own centre
};

class Pass {
 public:
  Pass(RaytraceRenderer& r, TimeValue t) : r_(r), rc_(r.rc), t_(t), canvas_(r) {}
  int run();

 private:
  TimeView viewAt(TimeValue T);
  int environmentPhase();
  int instancePhase();
  void putBack(int x, int y, const BMM_Color_64& c);
  void restoreRemaining(size_t fromInstance);
  Half halfOf(const Point3& p, const Matrix3* toCamera, const TimeView& v, Point2 centre);

  RaytraceRenderer& r_;
  RenderContext& rc_;
  TimeValue t_;
  ImageBlurCanvas canvas_;
  Matrix3 camToWorldAtT_;
  TimeView past_, future_;
  std::vector<Instance*> blurred_;
};

TimeView Pass::viewAt(TimeValue T) {
  ViewParams vp = r_.viewParams;
  if (r_.viewNode) r_.evaluateView(r_.viewNode, vp, T);
  TimeView v;
  v.worldToCam = vp.affineTM;
  v.projType = vp.projType;
  if (vp.projType == PROJ_PERSPECTIVE)
    v.xscale = -1.0f / std::tan(vp.fov * 0.5f) * rc_.xc;
  else
    v.xscale = float(rc_.devWidth) / (vp.zoom * 400.0f);
  v.yscale = -(rc_.devAspect * v.xscale);
  return v;
}

Half Pass::halfOf(const Point3& p, const Matrix3* toCamera, const TimeView& v, Point2 centre) {
  Half h;
  const Point3 q = toCamera ? p * *toCamera : p * camToWorldAtT_ * v.worldToCam;
  if (q.z >= -1.0f) return h;
  h.drawn = true;
  h.end = project(rc_, v, q);
  const float dx = h.end.x - centre.x, dy = h.end.y - centre.y;
  h.still = std::sqrt(dx * dx + dy * dy) < STILL_DISTANCE;
  return h;
}

void Pass::putBack(int x, int y, const BMM_Color_64& c) {
  Bitmap* out = r_.outputBitmap;
  BMM_Color_64 p;
  if (!out->GetPixels(x, y, 1, &p)) return;
  p = BMM_Color_64(addSaturated(p.r, c.r), addSaturated(p.g, c.g), addSaturated(p.b, c.b),
                   addSaturated(p.a, c.a));
  out->PutPixels(x, y, 1, &p);
}

// The colour taken out of the image for the instances from index `fromInstance` on goes back
// unchanged (a stopped pass keeps the sharp picture rather than losing the objects).
void Pass::restoreRemaining(size_t fromInstance) {
  std::vector<BMM_Color_64> line;
  for (size_t k = fromInstance; k < blurred_.size(); ++k) {
    const ImageBlurMap* m = blurred_[k]->blurMap;
    line.resize(size_t(m->width));
    for (int j = 0; j < m->height; ++j) {
      const int v = m->yOrigin + j;
      if (v >= m->bottom || !r_.lineInField(v)) continue;
      m->bitmap->GetPixels(0, j, m->width, line.data());
      for (int i = 0; i < m->width && m->xOrigin + i < m->right; ++i)
        if (!isClear(line[size_t(i)])) putBack(m->xOrigin + i, v, line[size_t(i)]);
    }
  }
}

int Pass::run() {
  RaytraceRenderer& r = r_;
  if (r.progress) r.progress->SetTitle("Pass 1 Image Motion Blur");
  canvas_.respectAlpha = 0;
  const int dt = int(rc_.frameDuration * rc_.frameDurationFrames * rc_.imageBlurDuration) / 2;
  camToWorldAtT_ = rc_.camToWorld;

  for (Instance* inst : r.instanceTable)
    if (inst->active && inst->motionBlurType == MOTION_BLUR_IMAGE && inst->blurMap &&
        inst->blurMap->bitmap)
      blurred_.push_back(inst);

  // Removal: each map pixel leaves the image. The map keeps what was actually taken out (a
  // channel stops at 0), so that putting it back restores the pixel exactly.
  std::vector<BMM_Color_64> mapLine, outLine;
  for (Instance* inst : blurred_) {
    inst->savedWorldToObj = inst->worldToObj;
    ImageBlurMap* m = inst->blurMap;
    mapLine.resize(size_t(m->width));
    outLine.resize(size_t(m->width));
    for (int j = 0; j < m->height; ++j) {
      const int v = m->yOrigin + j;
      if (v >= m->bottom || !r.lineInField(v)) continue;
      const int n = m->right - m->xOrigin;
      if (n <= 0) continue;
      m->bitmap->GetPixels(0, j, m->width, mapLine.data());
      r.outputBitmap->GetPixels(m->xOrigin, v, n, outLine.data());
      bool changed = false;
      for (int i = 0; i < n; ++i) {
        BMM_Color_64& mp = mapLine[size_t(i)];
        if (isClear(mp)) continue;
        BMM_Color_64& op = outLine[size_t(i)];
        mp = BMM_Color_64(std::min(mp.r, op.r), std::min(mp.g, op.g), std::min(mp.b, op.b),
                          std::min(mp.a, op.a));
        op = BMM_Color_64(uint16_t(op.r - mp.r), uint16_t(op.g - mp.g), uint16_t(op.b - mp.b),
                          uint16_t(op.a - mp.a));
        changed = true;
      }
      if (!changed) continue;
      m->bitmap->PutPixels(0, j, m->width, mapLine.data());
      r.outputBitmap->PutPixels(m->xOrigin, v, n, outLine.data());
    }
  }

  // Motion: the views at t - dt and t + dt, and each instance's way from the camera space at t
  // to the camera space of the other time. The instances' own transforms are not touched.
  const RasterWindow savedClip = r.firstHitWindow;
  const ViewParams savedView = r.viewParams;
  const int savedManualClip = r.manualClip;
  const float savedNear = rc_.nearRange, savedFar = rc_.farRange, savedAspect = rc_.devAspect;
  past_ = viewAt(t_ - dt);
  future_ = viewAt(t_ + dt);
  for (Instance* inst : blurred_) {
    const Matrix3 objToWorldPast = inst->node->GetObjectTM(t_ - dt);
    const Matrix3 objToWorldFuture = inst->node->GetObjectTM(t_ + dt);
    inst->toPastCamera = camToWorldAtT_ * inst->savedWorldToObj * objToWorldPast * past_.worldToCam;
    inst->toFutureCamera =
        camToWorldAtT_ * inst->savedWorldToObj * objToWorldFuture * future_.worldToCam;
  }
  r.viewParams = savedView;
  r.manualClip = savedManualClip;
  rc_.nearRange = savedNear;
  rc_.farRange = savedFar;
  rc_.devAspect = savedAspect;
  rc_.setupProjection(r.viewParams);
  r.firstHitWindow = RasterWindow{0, rc_.width, 0, rc_.height};

  int goOn = 1;
  if (rc_.imageBlurEnvironment && rc_.envMap && rc_.mapping) goOn = environmentPhase();
  canvas_.respectAlpha = 0;
  if (goOn) {
    goOn = instancePhase();
  } else {
    restoreRemaining(0);
  }

  r.firstHitWindow = savedClip;
  deleteImageBlurMaps(r);
  if (!goOn) rc_.aborted = 1;
  return goOn;
}

int Pass::environmentPhase() {
  RaytraceRenderer& r = r_;
  const int W = rc_.width, H = rc_.height;
  if (!r.frameRenderIds) return 1;  // no record of which pixels show the environment
  BitmapInfo bi;
  bi.width = W;
  bi.height = H;
  bi.type = BMM_TRUE_32;
  Bitmap* copy = TheManager()->Create(bi);
  if (!copy) {
    // Without its copy of the image the phase has nothing to smear: the environment stays
    // sharp rather than being cleared.
    MessageBox(GetCoreInterface()->GetMainWindow(), "Error in motion blur environment", "Message",
               MB_OK);
    return 1;
  }
  copy->Fill(CLEAR_PIXEL);
  copy->CopyImage(r.outputBitmap, COPY_IMAGE_CROP);
  canvas_.respectAlpha = 1;
  if (r.progress) r.progress->SetTitle("Image Motion Blur Environment");

  auto background = [&](int x, int y) {
    return r.frameRenderIds[size_t(y) * size_t(W) + size_t(x)] == -1;
  };
  std::vector<BMM_Color_64> line(static_cast<size_t>(W));
  // Clearing.
  for (int y = 0; y < H; ++y) {
    if (!r.lineInField(y)) continue;
    r.outputBitmap->GetPixels(0, y, W, line.data());
    for (int x = 0; x < W; ++x)
      if (background(x, y)) line[size_t(x)] = CLEAR_PIXEL;
    r.outputBitmap->PutPixels(0, y, W, line.data());
  }

  // Smearing.
  canvas_.beginAccumulation();
  int goOn = 1;
  for (int y = 0; y < H && goOn; ++y) {
    if (!r.lineInField(y)) continue;
    copy->GetPixels(0, y, W, line.data());
    if (!r.reportProgress(y, H)) {
      // The lines not yet smeared get their environment back.
      canvas_.flush();
      for (int yy = y; yy < H; ++yy) {
        if (!r.lineInField(yy)) continue;
        copy->GetPixels(0, yy, W, line.data());
        for (int x = 0; x < W; ++x)
          if (background(x, yy)) r.outputBitmap->PutPixels(x, yy, 1, &line[size_t(x)]);
      }
      goOn = 0;
      break;
    }
    for (int x = 0; x < W; ++x) {
      if (!background(x, y)) continue;
      const BMM_Color_64 pixel = line[size_t(x)];
      if (isClear(pixel)) continue;
      AColor colour = toFloat(pixel);
      colour.a = 0.0f;
      const Point2 centre(float(x) + 0.5f, float(y) + 0.5f);
      const Point3 D = Normalize(rc_.viewDirection(centre.x, centre.y)) * 100.0f;
      const Half halves[2] = {halfOf(D, nullptr, past_, centre),
                              halfOf(D, nullptr, future_, centre)};
      int drawn = 0, still = 0;
      for (const Half& h : halves) {
        drawn += h.drawn;
        still += h.drawn && h.still;
      }
      if (drawn == still) {
        // Not moving (or no half to draw): the pixel keeps its own colour.
        putBack(x, y, pixel);
        continue;
      }
      const AColor share = colour * (1.0f / float(drawn));
      for (const Half& h : halves) {
        if (!h.drawn) continue;
        if (h.still) {
          canvas_.blendPixel(x, y, 255, share);
          continue;
        }
        // Spread over everything the segment covers, with the partial end pixels weighted
        // like the instance smear (a one-pixel Bresenham line leaves seams where the length
        // of the motion crosses a whole pixel).
        const float weight =
            ImageBlurCanvas::smearWeight(centre.x, centre.y, h.end.x, h.end.y, 1.0f);
        const AColor c = share * (1.0f / weight);
        // A half that carries next to nothing is dropped (the pixel stays cleared). All three
        // channels must be that dark: a pure red or blue sky is smeared like any other.
        if (c.r < 0.001f && c.g < 0.001f && c.b < 0.001f) continue;
        Point2 a = centre, b = h.end;
        if (!clipSegment(a, b, float(W), float(H))) continue;
        canvas_.smearLine(a.x, a.y, b.x, b.y, 1.0f, c, 255.0f);
      }
    }
  }
  canvas_.flush();
  copy->DeleteThis();
  return goOn;
}

int Pass::instancePhase() {
  RaytraceRenderer& r = r_;
  const int W = rc_.width;
  std::vector<BMM_Color_64> mapLine;
  canvas_.beginAccumulation();
  for (size_t k = 0; k < blurred_.size(); ++k) {
    if (!r.reportProgress(int(k), r.imageBlurInstances)) {
      canvas_.flush();
      restoreRemaining(k);
      return 0;
    }
    Instance* inst = blurred_[k];
    const ImageBlurMap* m = inst->blurMap;
    mapLine.resize(size_t(m->width));
    for (int j = 0; j < m->height; ++j) {
      const int v = m->yOrigin + j;
      if (v >= m->bottom || !r.lineInField(v)) continue;
      m->bitmap->GetPixels(0, j, m->width, mapLine.data());
      for (int i = 0; i < m->width; ++i) {
        const int h = m->xOrigin + i;
        if (h >= m->right) break;
        const BMM_Color_64 pixel = mapLine[size_t(i)];
        if (isClear(pixel)) continue;
        const float z = r.frameDepth ? r.frameDepth[size_t(v) * size_t(W) + size_t(h)] : FAR_DEPTH;
        const Point2 centre(float(h) + 0.5f, float(v) + 0.5f);
        Half halves[2];
        if (z < 0.0f && z > -1.0e29f) {
          Point3 P;
          if (rc_.projType == PROJ_PARALLEL) {
            P = Point3((centre.x - rc_.xc) / rc_.xscale, (centre.y - rc_.yc) / rc_.yscale, z);
          } else {
            const Point3 d = rc_.viewDirection(centre.x, centre.y);
            P = d.z != 0.0f ? d * (z / d.z) : Point3(0, 0, 0);
          }
          halves[0] = halfOf(P, &inst->toPastCamera, past_, centre);
          halves[1] = halfOf(P, &inst->toFutureCamera, future_, centre);
        }
        int drawn = 0, still = 0;
        for (const Half& hf : halves) {
          drawn += hf.drawn;
          still += hf.drawn && hf.still;
        }
        // A pixel without a surface point, one whose point lies behind the camera at both
        // times, or one that does not move gets its own colour back undivided.
        if (drawn == still) {
          putBack(h, v, pixel);
          continue;
        }
        const AColor share = toFloat(pixel) * (1.0f / float(drawn));
        for (const Half& hf : halves) {
          if (!hf.drawn) continue;
          if (hf.still) {
            canvas_.blendPixel(h, v, 255, share);
            continue;
          }
          // The colour is spread over everything the segment covers.
          const float weight =
              ImageBlurCanvas::smearWeight(centre.x, centre.y, hf.end.x, hf.end.y, 1.0f);
          const AColor c = share * (1.0f / weight);
          Point2 a = centre, b = hf.end;
          if (!clipSegment(a, b, float(W), float(rc_.height))) continue;
          canvas_.smearLine(a.x, a.y, b.x, b.y, 1.0f, c, 255.0f);
        }
      }
    }
  }
  canvas_.flush();
  return 1;
}

}  // namespace

void createImageBlurMaps(RaytraceRenderer& r) {
  RenderContext& rc = r.rc;
  // The map raster is the output's; the screen rectangles are on the first-hit buffer's.
  int bw = rc.width, bh = rc.height;
  if (rc.cameraProjection) rc.cameraProjection->bufferResolution(bw, bh);
  const int K = rc.antiAliasing && rc.width > 0 && bw == rc.width * r.K ? r.K : 1;
  for (Instance* inst : r.instanceTable) {
    if (inst->motionBlurType != MOTION_BLUR_IMAGE) continue;
    if (inst->blurMap) {
      // A map left from a pass that never reached the blur pass.
      if (inst->blurMap->bitmap) inst->blurMap->bitmap->DeleteThis();
      rendererFree(&r, inst->blurMap);
      inst->blurMap = nullptr;
    }
    // An instance that shows nothing this pass needs no map (it may come into view later).
    if (!inst->active || !inst->mesh || inst->visibility == VIS_INVISIBLE) continue;
    const auto& s = inst->screenRect;
    if (s.x1 < s.x0 || s.y1 < s.y0) continue;
    const int width = s.x1 / K - s.x0 / K + 1, height = s.y1 / K - s.y0 / K + 1;
    if (width < 3 && height < 3) {
      inst->motionBlurType = MOTION_BLUR_NONE;
      continue;
    }
    BitmapInfo bi;
    bi.width = width;
    bi.height = height;
    bi.type = BMM_TRUE_64;
    bi.flags |= BMM_FLAG_TEMP;
    Bitmap* bm = TheManager()->Create(bi);
    if (!bm) {
      inst->motionBlurType = MOTION_BLUR_NONE;
      char text[512];
      std::snprintf(text, sizeof text, "Error creating image motion blur map for %s",
                    inst->name.c_str());
      MessageBox(GetCoreInterface()->GetMainWindow(), text, "Message", MB_OK);
      continue;
    }
    bm->Fill(CLEAR_PIXEL);
    auto* m = rendererAllocArray<ImageBlurMap>(&r, 1);
    new (m) ImageBlurMap();
    m->description = bi;
    m->bitmap = bm;
    m->width = width;
    m->height = height;
    m->xOrigin = s.x0 / K;
    m->yOrigin = s.y0 / K;
    m->right = std::min(m->xOrigin + width, rc.width);
    m->bottom = std::min(m->yOrigin + height, rc.height);
    inst->blurMap = m;
  }
}

void deleteImageBlurMaps(RaytraceRenderer& r) {
  for (Instance* inst : r.instanceTable) {
    ImageBlurMap* m = inst->blurMap;
    if (!m) continue;
    if (m->bitmap) m->bitmap->DeleteThis();
    m->~ImageBlurMap();
    rendererFree(&r, m);
    inst->blurMap = nullptr;
  }
}

int imageMotionBlurPass(RaytraceRenderer& r, TimeValue t) {
  if (!r.outputBitmap || r.rc.width <= 0 || r.rc.height <= 0) {
    deleteImageBlurMaps(r);
    return 1;
  }
  Pass pass(r, t);
  return pass.run();
}

// ---------------------------------------------------------------------------------------------
// Drawing.

ImageBlurCanvas::ImageBlurCanvas(RaytraceRenderer& r)
    : r_(r),
      out_(r.outputBitmap),
      width_(out_ ? out_->Width() : 0),
      height_(out_ ? out_->Height() : 0) {}

ImageBlurCanvas::~ImageBlurCanvas() {
  if (sum_) rendererFree(&r_, sum_);
}

void ImageBlurCanvas::beginAccumulation() {
  if (sum_ || width_ <= 0 || height_ <= 0) return;
  const size_t n = size_t(width_) * size_t(height_);
  sum_ = rendererAllocArray<AColor>(&r_, n);
  std::fill(sum_, sum_ + n, AColor(0, 0, 0, 0));
  rowFirst_ = height_;
  rowLast_ = -1;
}

void ImageBlurCanvas::flush() {
  if (!sum_) return;
  std::vector<BMM_Color_64>& pixels = out_->Pixels();
  for (int y = rowFirst_; y <= rowLast_; ++y)
    for (int x = 0; x < width_; ++x) {
      const size_t at = size_t(y) * size_t(width_) + size_t(x);
      const AColor& add = sum_[at];
      if (add.r == 0.0f && add.g == 0.0f && add.b == 0.0f && add.a == 0.0f) continue;
      AColor c = toFloat(pixels[at]);
      c += add;
      pixels[at] = colorTo64(c);
    }
  rendererFree(&r_, sum_);
  sum_ = nullptr;
}

void ImageBlurCanvas::blendPixel(int x, int y, int c, const AColor& colour) {
  if (!out_ || !r_.lineInField(y) || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // The bitmap's own pixels (this is the pass's innermost step).
  std::vector<BMM_Color_64>& pixels = out_->Pixels();
  const size_t at = size_t(y) * size_t(width_) + size_t(x);
  if (at >= pixels.size()) {
    assert1(0);
    return;
  }
  BMM_Color_64& p = pixels[at];
  const float w = float(c) / 255.0f;
  if (sum_) {
    AColor& add = sum_[at];
    rowFirst_ = std::min(rowFirst_, y);
    rowLast_ = std::max(rowLast_, y);
    if (respectAlpha == 0) {
      add += colour * w;
    } else if (p.a != 65535) {
      const float cover = p.a > 0 ? w * (1.0f - float(p.a) / 65535.0f) : w;
      add.r += colour.r * cover;
      add.g += colour.g * cover;
      add.b += colour.b * cover;
    }
    return;
  }
  AColor old = toFloat(p);
  if (respectAlpha == 0) {
    old += colour * w;
  } else {
    if (p.a == 65535) return;
    const float cover = old.a > 0.0f ? w * (1.0f - old.a) : w;
    old.r += colour.r * cover;
    old.g += colour.g * cover;
    old.b += colour.b * cover;
  }
  p = colorTo64(old);
}

void ImageBlurCanvas::splatBox(float cx, float cy, float w, float h, const AColor& colour,
                               float e) {
  const float x0 = cx - w * 0.5f, x1 = cx + w * 0.5f, y0 = cy - h * 0.5f, y1 = cy + h * 0.5f;
  if (x1 <= x0 || y1 <= y0) return;
  const int i0 = std::max(floorInt(x0), -1), i1 = std::min(floorInt(x1), width_);
  const int j0 = std::max(floorInt(y0), -1), j1 = std::min(floorInt(y1), height_);
  for (int j = j0; j <= j1; ++j) {
    const float fy = std::min(y1, float(j + 1)) - std::max(y0, float(j));
    if (fy <= 0.0f) continue;
    for (int i = i0; i <= i1; ++i) {
      const float fx = std::min(x1, float(i + 1)) - std::max(x0, float(i));
      if (fx <= 0.0f) continue;
      const int weight = int(e * fx * fy);
      if (weight > 0) blendPixel(i, j, weight, colour);
    }
  }
}

float ImageBlurCanvas::smearWeight(float x0, float y0, float x1, float y1, float w) {
  return w * (std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) + w);
}

void ImageBlurCanvas::smearLine(float x0, float y0, float x1, float y1, float w,
                                const AColor& colour, float e) {
  if (x0 == x1) {
    splatBox(x0, (y0 + y1) * 0.5f, w, w + std::fabs(y1 - y0), colour, e);
    return;
  }
  if (y0 == y1) {
    splatBox((x0 + x1) * 0.5f, y0, w + std::fabs(x1 - x0), w, colour, e);
    return;
  }
  if (x1 < x0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const bool byRows = std::fabs(y1 - y0) >= std::fabs(x1 - x0);
  // Along the longer axis from a to b (a < b), the other coordinate following the segment.
  const float s0 = byRows ? y0 : x0, s1 = byRows ? y1 : x1;
  const float u0 = byRows ? x0 : y0, u1 = byRows ? x1 : y1;
  const float lo = std::min(s0, s1), hi = std::max(s0, s1);
  const float a = lo - w * 0.5f, b = hi + w * 0.5f;
  const int first = floorInt(a), last = floorInt(b);
  const int limit = byRows ? height_ : width_;
  for (int k = std::max(first, -1); k <= std::min(last, limit); ++k) {
    float weight = 1.0f;
    if (first == last)
      weight = b - a;
    else if (k == first)
      weight = 1.0f - (a - float(first));
    else if (k == last)
      weight = b - float(last);
    if (weight <= 0.0f) continue;
    const float s = std::clamp(float(k) + 0.5f, lo, hi);
    const float u = u0 + (u1 - u0) * (s - s0) / (s1 - s0);
    if (w == 1.0f) {
      // A unit box on line (or column) k touches two pixels across it; what splatBox gives
      // without its general loops (this is the pass's innermost step).
      const float from = u - 0.5f;
      const int i0 = floorInt(from);
      const float f0 = float(i0 + 1) - from, we = e * weight;
      const int c0 = int(we * f0), c1 = int(we * (1.0f - f0));
      if (byRows) {
        if (c0 > 0) blendPixel(i0, k, c0, colour);
        if (c1 > 0) blendPixel(i0 + 1, k, c1, colour);
      } else {
        if (c0 > 0) blendPixel(k, i0, c0, colour);
        if (c1 > 0) blendPixel(k, i0 + 1, c1, colour);
      }
    } else if (byRows) {
      splatBox(u, float(k) + 0.5f, w, 1.0f, colour, e * weight);
    } else {
      splatBox(float(k) + 0.5f, u, 1.0f, w, colour, e * weight);
    }
  }
}

}  // namespace veltra
