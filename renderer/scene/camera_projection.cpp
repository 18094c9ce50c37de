#include "scene/camera_projection.h"

#include <algorithm>
#include <cmath>

#include "state/frame_state.h"

namespace veltra {

namespace {

constexpr float DEG_TO_RAD = 0.017453292f;
constexpr double VISTARA_DEG_TO_RAD = 0.017453292519444445;
constexpr float TWO_PI = 6.283185307f;
constexpr float PI = 3.141592654f;
constexpr double INV_TWO_PI = 0.15915494309644432;
// tan(2.3561944905): the Spherical camera's cut-off slope (about -1).
const float SPHERICAL_CUTOFF = float(std::tan(2.3561944905));
// The vertical component that stands for tan(90 degrees) in the 360-degree camera.
constexpr float VERTICAL_LIMIT = 1e30f;

// asin that tolerates arguments a rounding step beyond +-1.
float safeAsin(float v) { return std::asin(std::clamp(v, -1.0f, 1.0f)); }

// The Fisheye and Spherical image coordinates: A, B, their radius r and the angle alpha.
// Returns false when the position lies outside the circular image (r > 1).
bool circularImage(float x, float y, float W, float H, float aspect, float& r, float& alpha) {
  const float A = (2.0f * x / W - 1.0f) * aspect;
  const float B = 2.0f * ((H - 1.0f) - y) / H - 1.0f;
  r = std::sqrt(A * A + B * B);
  if (r > 1.0f) return false;
  if (r == 0.0f)
    alpha = 0.0f;
  else
    alpha = A >= 0.0f ? safeAsin(B / r) : PI - safeAsin(B / r);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and type

CameraProjection::CameraProjection(const FrameView* r, float fov, const char* cameraName,
                                   int explicit_)
    : frame(r), name(cameraName ? cameraName : ""), explicitScales(explicit_), viewFov(fov) {
  if (frame && frame->rc.oldClip)
    clipper = std::make_unique<NearPlaneClipper>();
  else
    clipper = std::make_unique<FrustumClipper>();
  if (frame) verticalFov = float(frame->rc.fov) * DEG_TO_RAD;
}

CameraProjection::~CameraProjection() = default;

void CameraProjection::applyCameraType() {
  if (type != Parallel && frame) type = frame->rc.cameraType;
}

// ---------------------------------------------------------------------------------------------
// Per-frame set-up

void CameraProjection::setupFrame(int W, int H, float F, float aspect, float psx, float psy, int K,
                                  int ss) {
  // Pixel aspect, with the floor (NaN counts as below it).
  pixelAspect = aspect >= 0.01f ? aspect : 1.0f;
  const float a = pixelAspect;

  // Raster sizes.
  width = W;
  height = H;
  gridSize = K > 0 ? K : 1;
  supersampling = ss;
  const float k = float(gridSize);
  if (frame) {
    verticalFov = float(frame->rc.fov) * DEG_TO_RAD;
    if (frame->frame.viewParams.zoom > 0.0f) zoom = frame->frame.viewParams.zoom;
  }

  // Parallel scales. A parallel render camera derives them from the view's zoom; the vertical
  // scale always follows the horizontal one through the pixel aspect.
  if (type == Parallel) {
    if (!explicitScales) psx = float(W) / (400.0f * zoom);
    psy = psx * a;
  }
  parallelScaleX = psx;
  parallelScaleY = psy;
  invParallelScaleX = psx != 0.0f ? 1.0f / psx : 0.0f;
  invParallelScaleY = psy != 0.0f ? 1.0f / psy : 0.0f;

  // Perspective values of the output raster.
  focalFactor = F;
  cx = 0.5f * float(W);
  cy = 0.5f * float(H);
  invW = W > 0 ? 1.0f / float(W) : 0.0f;
  invH = H > 0 ? 1.0f / float(H) : 0.0f;
  Px = cx * F;
  Py = cx * F * a;
  sx = Px != 0.0f ? 1.0f / Px : 0.0f;
  sy = Py != 0.0f ? 1.0f / Py : 0.0f;

  // Supersampled twins.
  sscx = k * cx;
  sscy = k * cy;
  ssPx = k * cx * F;
  ssPy = k * cx * F * a;
  sssx = ssPx != 0.0f ? 1.0f / ssPx : 0.0f;
  sssy = ssPy != 0.0f ? 1.0f / ssPy : 0.0f;
  ssParallelScaleX = k * parallelScaleX;
  ssParallelScaleY = k * parallelScaleY;
  ssInvParallelScaleX = ssParallelScaleX != 0.0f ? 1.0f / ssParallelScaleX : 0.0f;
  ssInvParallelScaleY = ssParallelScaleY != 0.0f ? 1.0f / ssParallelScaleY : 0.0f;

  // Blow-up values from the render context (the scales are the same in both rasters).
  if (frame) {
    blowup.x0 = frame->rc.blowupX0;
    blowup.y0 = frame->rc.blowupY0;
    blowup.bx = frame->rc.blowupScaleX != 0.0f ? frame->rc.blowupScaleX : 1.0f;
    blowup.by = frame->rc.blowupScaleY != 0.0f ? frame->rc.blowupScaleY : 1.0f;
  }
  blowup.ssx0 = k * blowup.x0;
  blowup.ssy0 = k * blowup.y0;

  if (clipper) clipper->setRaster(W, H, a);
}

CameraProjection::Raster CameraProjection::raster(bool ss) const {
  const float k = float(gridSize);
  if (ss)
    return {k * float(width),
            k * float(height),
            sscx,
            sscy,
            sssx,
            sssy,
            ssPx,
            ssPy,
            ssParallelScaleX,
            ssParallelScaleY,
            ssInvParallelScaleX,
            ssInvParallelScaleY,
            blowup.ssx0,
            blowup.ssy0};
  return {float(width),
          float(height),
          cx,
          cy,
          sx,
          sy,
          Px,
          Py,
          parallelScaleX,
          parallelScaleY,
          invParallelScaleX,
          invParallelScaleY,
          blowup.x0,
          blowup.y0};
}

// ---------------------------------------------------------------------------------------------
// Primary rays

void CameraProjection::pinhole(const Raster& R, float x, float y, PrimaryRay& ray,
                               bool keepOrigin) const {
  // Blow-up: the output raster covers the region rectangle of the full image.
  if (blowup.on) {
    x = x / blowup.bx + R.x0;
    y = y / blowup.by + R.y0;
  }
  if (type == Parallel) {
    ray.origin = Point3((x - R.cx) * R.invPsx, (R.cy - y) * R.invPsy, 0.0f);
    ray.dir = Point3(0, 0, -1);
    return;
  }
  const float X = (x - R.cx) * R.sx, Y = (R.cy - y) * R.sy;
  if (!keepOrigin) ray.origin = Point3(0, 0, 0);
  const Point3& o = ray.origin;
  ray.dir = Normalize(Point3(X - o.x, Y - o.y, -1.0f - o.z));
}

int CameraProjection::generateRay(int useSupersampled, float x, float y, PrimaryRay& ray) const {
  const bool ss = useSupersampled && supersampling;
  const Raster R = raster(ss);

  // Ray origin: the eye, unless depth of field asks for the caller's lens origin.
  const bool keepOrigin = lensReady || (frame && frame->rc.depthOfField);
  if (!keepOrigin) ray.origin = Point3(0, 0, 0);

  switch (type) {
    case Standard:
    case Parallel:
      pinhole(R, x, y, ray, true);
      return 1;

    case Degree360:
    case Panorama: {
      // A full turn across the width; the view's centre (-z) lies a quarter width from the left.
      const float theta = TWO_PI * x / R.W;
      const float v = 2.0f * ((R.H - 1.0f) - y) / R.H - 1.0f;
      const float phi = verticalFov * v * 0.5f;
      if (std::fabs(0.5f * verticalFov - std::fabs(phi)) < 1e-10f) {
        // Straight up or down: the vertical component stands for an infinite slope. Normalised
        // in double precision, since its square overflows a float.
        const double t = phi > 0.0f ? VERTICAL_LIMIT : -VERTICAL_LIMIT;
        const double c = std::cos(theta), s = -std::sin(theta);
        const double len = std::sqrt(c * c + t * t + s * s);
        ray.dir = Point3(float(c / len), float(t / len), float(s / len));
      } else {
        ray.dir = Normalize(Point3(std::cos(theta), std::tan(phi), -std::sin(theta)));
      }
      return 1;
    }

    case Fisheye: {
      float r, alpha;
      if (!circularImage(x, y, R.W, R.H, pixelAspect, r, alpha)) return 0;
      const float theta = viewFov * r;
      ray.dir = Point3(std::cos(alpha) * std::sin(theta), std::sin(alpha) * std::sin(theta),
                       -std::cos(theta));
      return 1;
    }

    case Spherical: {
      float r, alpha;
      if (!circularImage(x, y, R.W, R.H, pixelAspect, r, alpha)) return 0;
      const float r3 = r * r * r;
      const float beta = 0.25674f * r3 * r * r - 0.09439f * r3 + 1.411269f * r;
      const float sb = std::sin(beta), cb = std::cos(beta);
      // The lower part of the sphere is cut off.
      if (sb * std::sin(alpha) < SPHERICAL_CUTOFF * cb) return 0;
      ray.dir = Normalize(Point3(sb * std::cos(alpha), sb * std::sin(alpha), -cb));
      return 1;
    }

    case UltraWide: {
      const float lambda = viewFov * (x / R.W - 0.5f);
      const float mu = viewFov * (((R.H - 1.0f) - y) / R.H - 0.5f);
      ray.dir = Normalize(Point3(std::sin(lambda), std::sin(mu), -std::cos(lambda) * std::cos(mu)));
      return 1;
    }

    case Vistara: {
      // A partial sphere seen from the eyepoint offset; angles in degrees. A raster of one
      // column or line maps to u = 0 or v = 0 instead of dividing by zero.
      static const RendererParameters defaults;
      const RendererParameters& p =
          frame ? static_cast<const RendererParameters&>(frame->rc) : defaults;
      ray.origin = p.vistaraEyepointOffset;
      const float u = R.W > 1.0f ? x / (R.W - 1.0f) : 0.0f;
      const float v = R.H > 1.0f ? ((R.H - 1.0f) - y) / (R.H - 1.0f) : 0.0f;
      const float theta =
          float(((p.vistaraRightAzimuth + p.vistaraLeftHfov) * u - p.vistaraLeftHfov) *
                VISTARA_DEG_TO_RAD);
      const float phi = float(((p.vistaraTopVfov + p.vistaraBottomVfov) * v - p.vistaraBottomVfov) *
                              VISTARA_DEG_TO_RAD);
      const Point3 P(std::sin(theta) * std::cos(phi), std::sin(phi),
                     -std::cos(theta) * std::cos(phi));
      ray.dir = Normalize(P - ray.origin);
      return 1;
    }

    default:
      return 0;
  }
}

int CameraProjection::generatePinholeRay(int useSupersampled, float x, float y,
                                         PrimaryRay& ray) const {
  if (type != Standard && type != Parallel) {
    ray.origin = Point3(0, 0, 0);
    return 1;
  }
  pinhole(raster(useSupersampled && supersampling), x, y, ray, false);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Point projection

void CameraProjection::projectToCamera(const Point3* points, Point3* out, int last) const {
  switch (type) {
    case Standard:
      for (int i = 0; i <= last; ++i) {
        const Point3& p = points[i];
        out[i] = p.z != 0.0f ? Point3(-p.x / p.z, -p.y / p.z, p.z) : p;
      }
      break;
    case Degree360:
      for (int i = 0; i <= last; ++i) {
        const Point3 n = Normalize(points[i]);
        out[i] = Point3(n.x, n.y, points[i].z);
      }
      break;
    case Parallel:
      for (int i = 0; i <= last; ++i) out[i] = points[i];
      break;
    default:
      break;
  }
}

bool CameraProjection::projectsSupersampled() const {
  return supersampling && frame && frame->frame.supersampledBuffers;
}

void CameraProjection::projectToRaster(const Point3* points, RasterPoint* out, int last) const {
  const Raster R = raster(projectsSupersampled());
  if (blowup.on) {
    const float s = type == Parallel ? R.psx : R.Px;
    const float s2 = type == Parallel ? R.psy : R.Py;
    for (int i = 0; i <= last; ++i) {
      const float X = points[i].x * s + R.cx, Y = R.cy - points[i].y * s2;
      out[i] = {(X - R.x0) * blowup.bx, (Y - R.y0) * blowup.by, points[i].z};
    }
    return;
  }
  switch (type) {
    case Standard:
      for (int i = 0; i <= last; ++i)
        out[i] = {points[i].x * R.Px + R.cx, R.cy - points[i].y * R.Py, points[i].z};
      break;
    case Degree360:
      for (int i = 0; i <= last; ++i)
        out[i] = {float(std::acos(std::clamp(points[i].x, -1.0f, 1.0f)) * R.W * INV_TWO_PI),
                  R.cy - points[i].y * R.Py, points[i].z};
      break;
    case Parallel:
      for (int i = 0; i <= last; ++i)
        out[i] = {points[i].x * R.psx + R.cx, R.cy - points[i].y * R.psy, points[i].z};
      break;
    default:
      break;
  }
}

void CameraProjection::projectToRasterInt(const Point3* points, RasterPointInt* out,
                                          int last) const {
  const Raster R = raster(projectsSupersampled());
  if (blowup.on) {
    // The first stage is truncated before the remapping, the remapped values again.
    const float s = type == Parallel ? R.psx : R.Px;
    const float s2 = type == Parallel ? R.psy : R.Py;
    for (int i = 0; i <= last; ++i) {
      const int X = int(points[i].x * s + R.cx), Y = int(R.cy - points[i].y * s2);
      out[i] = {int((float(X) - R.x0) * blowup.bx), int((float(Y) - R.y0) * blowup.by),
                points[i].z};
    }
    return;
  }
  if (type != Standard && type != Degree360 && type != Parallel) return;
  for (int i = 0; i <= last; ++i) {
    RasterPoint p{0, 0, 0};
    projectToRaster(points + i, &p, 0);
    out[i] = {int(p.x), int(p.y), p.z};
  }
}

int CameraProjection::bufferResolution(int& outWidth, int& outHeight) const {
  const bool super = !explicitScales && frame && frame->rc.cameraProjection == this &&
                     frame->rc.antiAliasing && frame->frame.supersampledBuffers;
  const int k = super ? gridSize : 1;
  outWidth = k * width;
  outHeight = k * height;
  return explicitScales;
}

// ---------------------------------------------------------------------------------------------
// Depth of field

void CameraProjection::setupLens() {
  const float aperture = frame ? frame->rc.aperture : 0.0f;
  lensReady = 1;
  lensU = Point3(aperture, 0, 0);
  lensV = Point3(0, aperture, 0);
}

void CameraProjection::sampleLens(PrimaryRay& ray, int i, int j, uint32_t& randomState) const {
  const float s = frame ? frame->frame.invK : 1.0f / float(gridSize);
  const float h = s * 0.5f;
  const float f = frame ? frame->rc.nearRange : 0.0f;

  // Sub-pixel position of the cell centre, measured from the pixel centre (pixels).
  const float u = float(i) * s + (h - 0.5f);
  const float v = float(j) * s + (h - 0.5f);

  // Focal point along the pinhole ray.
  const Point3 focal = ray.origin + ray.dir * f;

  // Jitter within the cell: magnitude first, then the sign.
  float a = float(nextRandom15(randomState)) * RANDOM15_SCALE * h;
  if (float(nextRandom15(randomState)) * RANDOM15_SCALE > 0.5f) a = -a;
  float b = float(nextRandom15(randomState)) * RANDOM15_SCALE * h;
  if (float(nextRandom15(randomState)) * RANDOM15_SCALE > 0.5f) b = -b;
  const float U = u + a, V = v + b;

  // Lens point, and the ray from it through the focal point.
  const Point3 P = ray.origin + lensU * U + lensV * V;
  ray.origin = P;
  ray.dir = Normalize(focal - P);
}

}  // namespace veltra
