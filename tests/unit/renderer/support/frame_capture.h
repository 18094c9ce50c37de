// Test support for rendering whole frames: a small scene built in code renders through
// RaytraceRenderer::Open/Render/Close into a bitmap with G-buffer channels, and the result comes
// back as plain arrays (colours as floats, the channels decoded). Also: flat and probing
// materials, simple meshes, and the analytic camera ray of a TestJob's view.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/builtin/materials.h"
#include "support/render_test_support.h"

namespace veltra::test {

// One rendered frame.
struct Frame {
  int width = 0, height = 0;
  std::vector<AColor> colour;        // the bitmap's 16-bit channels as 0..1
  std::vector<float> z;              // Z channel (when requested)
  std::vector<int16_t> renderId;     // render node id (when requested)
  std::vector<Point3> normal;        // decompressed normals (when requested)
  std::vector<float> uv;             // U, V per pixel (when requested)
  std::vector<UBYTE> materialId;     // material effects id (when requested)
  std::vector<UBYTE> coverage;       // coverage bytes (when requested)
  std::vector<Color24> background;   // background bytes (when requested)
  std::vector<RealPixel> realPixel;  // real pixels (when requested)
  size_t index(int x, int y) const { return size_t(y) * size_t(width) + size_t(x); }
  const AColor& at(int x, int y) const { return colour[index(x, y)]; }
};

// Copies a bitmap's pixels and present channels.
Frame CaptureFrame(Bitmap& bm);
// Requests the channels, opens the job on the scene, renders frame t and captures it. The
// render's answer goes to *result when given.
Frame RenderFrame(TestJob& job, TestScene& scene, ULONG channels = 0, int* result = nullptr);
// Writes the frame's bitmap as a 16-bit PNG (for looking at a render).
bool SavePng(const Bitmap& bm, const std::string& path);

// A standard material that shows exactly colour c whatever the light: self-illuminated, no
// ambient, no highlight.
StdMtl* FlatMtl(Color c);
// A standard material lit only by its diffuse colour (no ambient, no highlight).
StdMtl* DiffuseMtl(Color c);

// A material whose shading calls probe with the context, then answers colour and transparency.
// The probe runs on the worker threads: it must guard what it records (probeLock).
class ProbeMtl : public Mtl {
 public:
  explicit ProbeMtl(std::string cls = "ProbeMtl") : className(std::move(cls)) {}
  void GetClassName(CStr& s) override { s = className; }
  ULONG Requirements(int subMtlNum) override;
  void Update(TimeValue t, Interval& valid) override {}
  void Reset() override {}
  Interval Validity(TimeValue t) override { return FOREVER; }
  Color GetAmbient(int, BOOL) override { return colour; }
  Color GetDiffuse(int, BOOL) override { return colour; }
  Color GetSpecular(int, BOOL) override { return Color(0, 0, 0); }
  float GetShininess(int, BOOL) override { return 0; }
  float GetShinStr(int, BOOL) override { return 0; }
  float GetXParency(int, BOOL) override { return transparency.r; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}
  void Shade(ShadeContext& sc) override;
  ReferenceTarget* Clone() override { return nullptr; }

  std::string className;
  ULONG requirements = 0;    // ordinary requirements (MTLREQ_*)
  ULONG raytraceAnswer = 0;  // the answer to the raytrace query (class names with "Veltra")
  Color colour{1, 1, 1};
  Color transparency{0, 0, 0};
  std::function<void(ShadeContext&, ProbeMtl&)> probe;
  std::mutex probeLock;
};

// Meshes in object space: a triangle, and a quad (two faces, smoothing group 1) with texture
// coordinates (0,0) .. (1,1) from its first to its third corner.
Mesh MakeTriangle(Point3 a, Point3 b, Point3 c);
Mesh MakeQuad(Point3 a, Point3 b, Point3 c, Point3 d);
// A square of size x size in the plane z = 0 centred on the origin, cut into n x n cells of two
// faces each (smoothing group 1); every face is held `copies` times, the copies one after the
// other.
Mesh MakeGrid(float size, int n, int copies = 1);

// The unit camera-space direction of the pinhole ray of a TestJob's view (perspective, field of
// view job.view.fov, square pixels) through raster position (x, y) of a width x height image.
Point3 PixelRay(const TestJob& job, int width, int height, float x, float y);

}  // namespace veltra::test
