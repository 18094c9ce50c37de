/*
 * Renders a TestJob's scene once and unpacks the bitmap into per-pixel arrays, and supplies the
 * materials, meshes and expected camera rays to compare them with. RenderFrame asks for the
 * channels, opens the job, renders, then hands the bitmap to CaptureFrame, which leaves the array
 * of an absent channel empty. The job stays open afterwards; its destructor closes the renderer.
 */
#include "support/frame_capture.h"

#include <cmath>
#include <cstring>

#include "host/image_io.h"
#include "veltra/protocol.h"

namespace veltra::test {

namespace {

// The count is in elements of T, not pixels, so UV passes 2 * n for its two floats per pixel. T
// must match the channel's storage, because the bytes are copied unconverted.
template <typename T>
std::vector<T> CopyChannel(Bitmap& bm, ULONG chan, size_t elements) {
  std::vector<T> out;
  if (!(bm.ChannelsPresent() & chan)) return out;
  const void* data = bm.GetChannel(chan);
  if (!data) return out;
  out.resize(elements);
  std::memcpy(out.data(), data, elements * sizeof(T));
  return out;
}

}  // namespace

Frame CaptureFrame(Bitmap& bm) {
  Frame f;
  f.width = bm.Width();
  f.height = bm.Height();
  const size_t n = size_t(f.width) * size_t(f.height);
  f.colour.reserve(n);
  // Frame::index expects row after row from y = 0, so the pixel order here must be kept.
  for (const BMM_Color_64& p : bm.Pixels())
    f.colour.emplace_back(p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f, p.a / 65535.0f);
  f.z = CopyChannel<float>(bm, BMM_CHAN_Z, n);
  f.renderId = CopyChannel<int16_t>(bm, BMM_CHAN_NODE_RENDER_ID, n);
  f.uv = CopyChannel<float>(bm, BMM_CHAN_UV, 2 * n);
  f.materialId = CopyChannel<UBYTE>(bm, BMM_CHAN_MTL_ID, n);
  f.coverage = CopyChannel<UBYTE>(bm, BMM_CHAN_COVERAGE, n);
  f.background = CopyChannel<Color24>(bm, BMM_CHAN_BG, n);
  f.realPixel = CopyChannel<RealPixel>(bm, BMM_CHAN_REALPIX, n);
  for (ULONG packed : CopyChannel<ULONG>(bm, BMM_CHAN_NORMAL, n))
    f.normal.push_back(DeCompressNormal(packed));
  return f;
}

Frame RenderFrame(TestJob& job, TestScene& scene, ULONG channels, int* result) {
  job.bitmap->SetChannelsRequired(channels);
  job.Open(scene);
  const int answer = job.Render();
  if (result) *result = answer;
  return CaptureFrame(*job.bitmap);
}

bool SavePng(const Bitmap& bm, const std::string& path) {
  std::string error;
  return WritePNG(bm, path, PngDepth::Bits16, &error);
}

StdMtl* FlatMtl(Color c) {
  auto* m = new StdMtl();
  m->diffuse = c;
  m->ambient = Color(0, 0, 0);
  m->selfIllum = 1.0f;
  m->shinStr = 0.0f;
  return m;
}

StdMtl* DiffuseMtl(Color c) {
  auto* m = new StdMtl();
  m->diffuse = c;
  m->ambient = Color(0, 0, 0);
  m->shinStr = 0.0f;
  m->shading = SHADE_PHONG;
  return m;
}

// The raytrace answer is returned untouched; only ordinary queries gain MTLREQ_TRANSP, so a test
// that sets a transparency need not set the flag too.
ULONG ProbeMtl::Requirements(int subMtlNum) {
  if (subMtlNum == protocol::kRaytraceQuery) return raytraceAnswer;
  ULONG req = requirements;
  if (transparency != Color(0, 0, 0)) req |= MTLREQ_TRANSP;
  return req;
}

// The outputs are written before the probe runs, so the probe can read or replace them in sc.out.
void ProbeMtl::Shade(ShadeContext& sc) {
  sc.out.c = colour;
  sc.out.t = transparency;
  if (probe) probe(sc, *this);
}

Mesh MakeTriangle(Point3 a, Point3 b, Point3 c) {
  Mesh m;
  m.verts = {a, b, c};
  m.setNumFaces(1);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[0].smGroup = 1;
  return m;
}

Mesh MakeQuad(Point3 a, Point3 b, Point3 c, Point3 d) {
  Mesh m;
  m.verts = {a, b, c, d};
  m.setNumFaces(2);
  m.faces[0].setVerts(0, 1, 2);
  m.faces[1].setVerts(0, 2, 3);
  for (Face& f : m.faces) f.smGroup = 1;
  m.setNumMaps(1);
  m.maps[0].tv = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.maps[0].tf.resize(2);
  m.maps[0].tf[0].setTVerts(0, 1, 2);
  m.maps[0].tf[1].setTVerts(0, 2, 3);
  return m;
}

Mesh MakeGrid(float size, int n, int copies) {
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.verts.push_back(
          {size * float(i) / float(n) - 0.5f * size, size * float(j) / float(n) - 0.5f * size, 0});
  m.setNumFaces(2 * n * n * copies);
  int f = 0;
  for (int c = 0; c < copies; ++c)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // Rows hold n + 1 vertices: with n = 2, cell (1, 1) has a = 4 and faces (4, 5, 8) and (4,
        // 8, 7). Copies reuse the same vertices.
        const int a = j * (n + 1) + i;
        m.faces[size_t(f++)].setVerts(a, a + 1, a + n + 2);
        m.faces[size_t(f++)].setVerts(a, a + n + 2, a + n + 1);
      }
  for (Face& face : m.faces) face.smGroup = 1;
  return m;
}

Point3 PixelRay(const TestJob& job, int width, int height, float x, float y) {
  const double cx = width * 0.5, cy = height * 0.5;
  // The distance to the image plane in pixels, with fov spanning the width. For 8 x 6 and fov 1,
  // scale is about 7.32, and raster (8, 3) gives about (0.479, 0, -0.878). Raster y grows
  // downwards, hence cy - y.
  const double scale = cx / std::tan(job.view.fov * 0.5);
  const double X = (x - cx) / scale, Y = (cy - y) / scale;
  const double len = std::sqrt(X * X + Y * Y + 1.0);
  return Point3(float(X / len), float(Y / len), float(-1.0 / len));
}

}  // namespace veltra::test
