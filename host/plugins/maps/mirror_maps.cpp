// The flat mirror and the automatic reflect/refract map: each builds its pictures through the
// renderer's map-rendering context and looks them up at the shaded point.
#include "host/builtin/mirror_maps.h"

#include <algorithm>
#include <cmath>

#include "host/chunks.h"
#include "host/render_maps.h"
#include "map_util.h"

using namespace veltra;

namespace {

// Bitmap channels run from 0 to 65535; this factor brings them to the 0 to 1 range of AColor.
constexpr float INV_65535 = 1.0f / 65535.0f;

// A new bitmap of w x h transparent black pixels.
std::unique_ptr<Bitmap> MakePicture(int w, int h) {
  BitmapInfo bi;
  bi.width = w;
  bi.height = h;
  bi.flags = BMM_FLAG_TEMP;
  auto bm = std::make_unique<Bitmap>(bi);
  bm->Fill(BMM_Color_64());
  return bm;
}

// The average of the (2 r + 1)^2 pixels around (x, y), held to the bitmap.
AColor BoxLookup(const Bitmap& bm, int x, int y, int r) {
  // The bitmap must not be empty, since clamping to 0 .. w - 1 needs w of at least 1; both callers
  // test for that first.
  const int w = bm.Width(), h = bm.Height();
  const std::vector<BMM_Color_64>& px = bm.Pixels();
  float sr = 0, sg = 0, sb = 0, sa = 0;
  int n = 0;
  for (int j = y - r; j <= y + r; ++j)
    for (int i = x - r; i <= x + r; ++i) {
      // Each sample is clamped by itself, so a box hanging over the border counts the edge pixels
      // several times and the divisor stays (2 r + 1)^2.
      const BMM_Color_64& c =
          px[size_t(std::clamp(j, 0, h - 1)) * size_t(w) + size_t(std::clamp(i, 0, w - 1))];
      sr += c.r;
      sg += c.g;
      sb += c.b;
      sa += c.a;
      ++n;
    }
  const float s = INV_65535 / float(n);
  return AColor(sr * s, sg * s, sb * s, sa * s);
}

// Rounds to the nearest whole radius: 0.4 gives 0 (a single pixel), 2.5 gives 3 (a box of 7 x 7 =
// 49 pixels).
int BlurRadius(float blur) { return int(std::clamp(blur, 0.0f, 10.0f) + 0.5f); }

// The picture's colour as a reflection: the map's alpha is coverage, the colour premultiplied;
// a reflection shows what is there, and the background where nothing is.
AColor Opaque(const AColor& c) { return AColor(c.r, c.g, c.b, 1.0f); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Flat mirror

const Bitmap* FlatMirrorTex::Picture(int id) const {
  // Null until BuildMaps has stored a picture under this node id; EvalColor then answers
  // transparent black.
  auto it = pictures_.find(id);
  return it == pictures_.end() ? nullptr : it->second.get();
}

// Answers 1 when there is nothing to mirror and 0 only when the render fails. No lock guards
// pictures_, so this has to finish before shading reads them.
int FlatMirrorTex::BuildMaps(TimeValue, RenderMapsContext& rmc) {
  Point4 pl;
  rmc.FindMtlPlane(pl);
  const Point3 n(pl.x, pl.y, pl.z);
  if (n.Length() < 0.5f) return 1;  // no face of the material: nothing to mirror

  ViewParams vp;
  rmc.GetCurrentViewParams(vp);
  SubRendParams srp;
  rmc.GetSubRendParams(srp);
  if (srp.devWidth <= 0 || srp.devHeight <= 0) return 1;

  // The reflection in the plane n.p + d = 0 (row vectors): p' = p - 2 (n.p + d) n.
  Matrix3 reflect;
  // The formula holds only for a unit normal. For the plane z = 2, n is (0, 0, 1) and d is -2, so
  // the last two rows become (0, 0, -1) and (0, 0, 4), and a point at z = 5 lands at -5 + 4 = -1.
  reflect.SetRow(0, Point3(1, 0, 0) - n * (2.0f * n.x));
  reflect.SetRow(1, Point3(0, 1, 0) - n * (2.0f * n.y));
  reflect.SetRow(2, Point3(0, 0, 1) - n * (2.0f * n.z));
  reflect.SetRow(3, n * (-2.0f * pl.w));

  // The unmirrored view serves for the box because points on the mirror plane stay put under the
  // reflection, so the material covers the same pixels in both views.
  Rect box;
  rmc.FindMtlScreenBox(box, &vp.affineTM, rmc.SubMtlIndex());
  ViewParams mirrored = vp;
  // With row vectors the left factor acts first: the world is reflected, then taken to camera
  // space. Swapping the factors would reflect in the wrong space.
  mirrored.affineTM = reflect * vp.affineTM;
  mirrored.prevAffineTM = reflect * vp.prevAffineTM;
  srp.doingMirror = 1;
  srp.xmin = box.left;
  srp.xmax = box.right;
  srp.ymin = box.top;
  srp.ymax = box.bottom;

  // The picture has the full output size although only the box is asked for, so that EvalColor can
  // index it with plain screen coordinates.
  auto picture = MakePicture(srp.devWidth, srp.devHeight);
  const int done = rmc.Render(picture.get(), mirrored, srp);
  if (!done) return 0;
  // Stored only after a successful render; a failure leaves the node's earlier entry as it was.
  pictures_[rmc.NodeRenderID()] = std::move(picture);
  return 1;
}

AColor FlatMirrorTex::EvalColor(ShadeContext& sc) {
  const Bitmap* bm = Picture(sc.NodeID());
  if (!bm || bm->Width() <= 0 || bm->Height() <= 0) return AColor(0, 0, 0, 0);
  const Point2 at = sc.ScreenCoord();
  float x = at.x, y = at.y;
  if (distortion != 0.0f) {
    // Camera y is up, raster lines grow downward.
    const Point3 bend = sc.Normal() - sc.OrigNormal();
    // Distortion is in pixels per unit of normal change: a bend.y of 0.1 at distortion 20 looks up
    // 2 lines higher.
    x += bend.x * distortion;
    y -= bend.y * distortion;
  }
  return Opaque(BoxLookup(*bm, int(std::floor(x)), int(std::floor(y)), BlurRadius(blur)));
}

// The pictures stay behind: a clone has none until its own BuildMaps runs.
ReferenceTarget* FlatMirrorTex::Clone() {
  auto* m = new FlatMirrorTex();
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  m->blur = blur;
  m->distortion = distortion;
  return m;
}

namespace {
// Save and Load share these lists, so the ids are part of the file format and must stay as they
// are.
std::vector<chunks::Field> MirrorFields(FlatMirrorTex& m) {
  return {chunks::FloatField(0x0100, m.blur), chunks::FloatField(0x0101, m.distortion)};
}
std::vector<chunks::Field> CubeFields(ReflectRefractTex& m) {
  return {chunks::IntField(0x0100, m.size), chunks::FloatField(0x0101, m.blur)};
}
}  // namespace

int FlatMirrorTex::Save(ISave* s) {
  SaveMapBase(s, *this);
  chunks::PutFields(s, MirrorFields(*this));
  return IO_OK;
}

int FlatMirrorTex::Load(ILoad* l) {
  // LoadMap wants coordinates to fill, but this map looks up by screen position and saves none.
  UVGen unused;
  const IOResult r = LoadMap(l, *this, unused, MirrorFields(*this));
  if (r != IO_OK) return r;
  return (blur >= 0.0f && blur <= 10.0f && distortion >= 0.0f && distortion <= 100.0f) ? IO_OK
                                                                                       : IO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Automatic reflect/refract

void ReflectRefractTex::FaceAxes(int f, Point3& forward, Point3& right, Point3& up) {
  // The order +x, -x, +y, -y, +z, -z must match the face choice in EvalViewColor. Up has to be
  // perpendicular to forward, hence y for the two z faces. f must lie in 0 .. 5.
  static const Point3 kForward[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
  static const Point3 kUp[6] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
  forward = kForward[f];
  up = kUp[f];
  right = CrossProd(forward, up);
}

const ReflectRefractTex::Cube* ReflectRefractTex::Pictures(int id) const {
  auto it = cubes_.find(id);
  return it == cubes_.end() ? nullptr : it->second.get();
}

int ReflectRefractTex::BuildMaps(TimeValue, RenderMapsContext& rmc) {
  RenderGlobalContext* gc = rmc.GetGlobalContext();
  const Box3 box = rmc.CameraSpaceBoundingBox();
  if (!gc || box.IsEmpty()) return 1;
  // The box is in camera space while the faces look along the world axes, so the centre is taken
  // to world space.
  const Point3 centre = box.Center() * gc->camToWorld;

  ViewParams frameView;
  rmc.GetCurrentViewParams(frameView);
  SubRendParams srp;
  rmc.GetSubRendParams(srp);
  // Square faces that fit the output (the renderer renders no larger than the output).
  const int n = std::min({std::clamp(size, 1, 2048), srp.devWidth, srp.devHeight});
  if (n <= 0) return 1;
  srp.devWidth = srp.devHeight = n;
  srp.devAspect = 1.0f;
  srp.doingMirror = 0;
  srp.xorg = srp.yorg = 0;
  srp.xmin = srp.ymin = 0;
  srp.xmax = srp.ymax = n - 1;

  auto cube = std::make_unique<Cube>();
  for (int f = 0; f < 6; ++f) {
    Point3 forward, right, up;
    FaceAxes(f, forward, right, up);
    // The camera looks down its -z axis with y up.
    const Matrix3 camToWorld(right, up, -forward, centre);
    ViewParams vp;
    vp.projType = PROJ_PERSPECTIVE;
    // A right angle makes the six faces meet at their edges, and puts the picture's border at a
    // slope of exactly 1, which the lookup relies on.
    vp.fov = 3.14159265f * 0.5f;
    vp.hither = std::max(frameView.hither, 0.001f);
    vp.yon = frameView.yon;
    vp.affineTM = Inverse(camToWorld);
    // Equal transforms mean that the faces show no camera movement.
    vp.prevAffineTM = vp.affineTM;
    cube->faces[f] = MakePicture(n, n);
    if (!rmc.Render(cube->faces[f].get(), vp, srp)) return 0;
  }
  // Reached only with all six faces rendered, so a partial cube is never stored.
  cubes_[rmc.NodeRenderID()] = std::move(cube);
  return 1;
}

AColor ReflectRefractTex::EvalViewColor(ShadeContext& sc, BOOL refraction) {
  const Cube* cube = Pictures(sc.NodeID());
  RenderGlobalContext* gc = sc.globContext;
  if (!cube || !gc) return AColor(0, 0, 0, 0);
  const float ior = sc.GetIOR() > 0.0f ? sc.GetIOR() : 1.0f;
  const Point3 camDir = refraction ? sc.RefractVector(ior) : sc.ReflectVector();
  // Turned to world space as a direction, without the translation, because the faces were rendered
  // along the world axes.
  const Point3 d = VectorTransform(gc->camToWorld, camDir);
  // The face the direction leaves the cube through.
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int f;
  // The largest component decides, and ties go to x, then y. The slopes sx and sy below therefore
  // stay within -1 .. 1.
  if (ax >= ay && ax >= az)
    f = d.x >= 0 ? 0 : 1;
  else if (ay >= az)
    f = d.y >= 0 ? 2 : 3;
  else
    f = d.z >= 0 ? 4 : 5;
  const Bitmap* bm = cube->faces[f].get();
  if (!bm || bm->Width() <= 0) return AColor(0, 0, 0, 0);
  Point3 forward, right, up;
  FaceAxes(f, forward, right, up);
  const float along = DotProd(d, forward);
  // Catches a zero direction, which would otherwise divide by zero.
  if (along <= 0.0f) return AColor(0, 0, 0, 0);
  const float sx = DotProd(d, right) / along, sy = DotProd(d, up) / along;
  const float half = float(bm->Width()) * 0.5f;
  // With a 256-pixel face and d = (2, 1, 0), face 0 has right = (0, -1, 0), so sx = -0.5 and sy =
  // 0, giving pixel (64, 128). A slope of 1 gives 256, one past the end, which BoxLookup clamps;
  // blur likewise stops at the face's edge.
  const int x = int(std::floor(half * (1.0f + sx))), y = int(std::floor(half * (1.0f - sy)));
  return Opaque(BoxLookup(*bm, x, y, BlurRadius(blur)));
}

ReferenceTarget* ReflectRefractTex::Clone() {
  auto* m = new ReflectRefractTex();
  m->SetName(GetName());
  m->SetGBufID(GetGBufID());
  m->size = size;
  m->blur = blur;
  return m;
}

int ReflectRefractTex::Save(ISave* s) {
  SaveMapBase(s, *this);
  chunks::PutFields(s, CubeFields(*this));
  return IO_OK;
}

int ReflectRefractTex::Load(ILoad* l) {
  UVGen unused;
  const IOResult r = LoadMap(l, *this, unused, CubeFields(*this));
  if (r != IO_OK) return r;
  // The size limits match the clamp in BuildMaps. The values read are already in the members when
  // this answers IO_ERROR.
  return (size >= 1 && size <= 2048 && blur >= 0.0f && blur <= 10.0f) ? IO_OK : IO_ERROR;
}
