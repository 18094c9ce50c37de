// Anti-aliased frames through the traced renderer and the coverage buffer: how many samples a
// flat pixel costs, pixels split between two triangles weighted by their samples, a transparent
// triangle over an opaque one, a selection render, and the corners of a fisheye image.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "frame/raytrace_renderer.h"
#include "host/core.h"
#include "host/node.h"
#include "state/thread_record.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

enum class Kind { Traced, Coverage };
const char* Name(Kind k) { return k == Kind::Traced ? "traced" : "coverage"; }

// Anti-aliasing with K samples per axis, through the traced renderer (render method "None") or
// the coverage buffer; edge enhancement off unless asked for.
void UseAntiAliasing(TestJob& job, Kind kind, int K, bool edgeEnhancement = false) {
  RenderContext& rc = job.renderer.rc;
  rc.antiAliasing = 1;
  rc.samplesPerPixel = K;
  rc.noEdgeEnhancement = edgeEnhancement ? 0 : 1;
  rc.renderMethod = kind == Kind::Traced ? RENDER_METHOD_NONE : RENDER_METHOD_SCANLINE;
}

// Where the camera ray through raster position (x, y) of a job's view meets the world plane
// z = 0 (the view's eye is at z = 50).
Point3 OnPlane(const TestJob& job, int W, int H, float x, float y) {
  const Point3 d = test::PixelRay(job, W, H, x, y);
  const Point3 eye(0, 0, 50);
  return eye + d * (-50.0f / d.z);
}

// A quad in the plane z = 0 with a material, covering [x0, x1] x [y0, y1].
INode* Rect(TestScene& scene, const char* name, float x0, float y0, float x1, float y1, Mtl* m,
            float z = 0.0f) {
  INode* n = scene.AddMesh(name, test::MakeQuad(Point3(x0, y0, z), Point3(x1, y0, z),
                                                Point3(x1, y1, z), Point3(x0, y1, z)));
  n->SetMtl(m);
  return n;
}

TEST(AaRender, AFlatPixelCostsFourOrFiveSamplesAndEdgeEnhancementAllOfThem) {
  // One pixel, one worker: the worker's sample count is the pixel's.
  struct Case {
    Kind kind;
    int K;
    bool gbuffer, edge, partial;
    int samples;
  };
  const Case cases[] = {
      {Kind::Traced, 8, false, false, false, 4},
      {Kind::Traced, 8, true, false, false, 5},
      {Kind::Traced, 5, false, false, false, 5},
      {Kind::Traced, 8, false, true, false, 64},
      // The coverage buffer supersamples pixels whose material asks for it; edge enhancement
      // forces refinement there only when some samples have no fragment.
      {Kind::Coverage, 8, false, false, false, 4},
      {Kind::Coverage, 8, false, true, false, 4},
      {Kind::Coverage, 8, false, true, true, 64},
      {Kind::Coverage, 4, true, false, false, 5},
  };
  SetProcessorCountOverride(1);
  for (const Case& c : cases) {
    const std::string what = std::string(Name(c.kind)) + " K " + std::to_string(c.K) + " gbuffer " +
                             std::to_string(c.gbuffer) + " edge " + std::to_string(c.edge) +
                             " partial " + std::to_string(c.partial);
    TestScene scene;
    auto* m = new test::ProbeMtl();
    m->colour = Color(0.2f, 0.4f, 0.6f);
    m->requirements = MTLREQ_SUPERSAMPLE;
    // The single pixel sees x in about [-27, 27] at z = 0; partial: the quad ends at x = 3.
    Rect(scene, "Quad", -100, -100, c.partial ? 3.0f : 100.0f, 100, m);
    TestJob job(1, 1);
    UseAntiAliasing(job, c.kind, c.K, c.edge);
    const Frame f = test::RenderFrame(job, scene, c.gbuffer ? BMM_CHAN_Z : 0);
    EXPECT_EQ(job.renderer.threadRecords[0]->pixelSampleCount, c.samples) << what;
    if (!c.partial) {
      EXPECT_NEAR(f.at(0, 0).b, 0.6f, 1e-4f) << what;
    }
  }
  SetProcessorCountOverride(0);
}

TEST(AaRender, TwoTrianglesOnADiagonalAreWeighedByTheirSamples) {
  // A red and a green triangle meet on the line x - y = 0.37 of the plane z = 0 and cover the
  // whole view. Every pixel the line crosses mixes the two by the samples each covers; the
  // coverage channel counts the centre sample's triangle.
  constexpr int W = 8, H = 8, K = 4;
  constexpr float offset = 0.37f;
  for (Kind kind : {Kind::Coverage, Kind::Traced}) {
    TestScene scene;
    scene
        .AddMesh("Red",
                 test::MakeTriangle(Point3(-200 + offset, -200, 0), Point3(200 + offset, -200, 0),
                                    Point3(200 + offset, 200, 0)))
        ->SetMtl(test::FlatMtl(Color(1, 0, 0)));
    scene
        .AddMesh("Green",
                 test::MakeTriangle(Point3(-200 + offset, -200, 0), Point3(200 + offset, 200, 0),
                                    Point3(-200 + offset, 200, 0)))
        ->SetMtl(test::FlatMtl(Color(0, 1, 0)));
    TestJob job(W, H);
    UseAntiAliasing(job, kind, K);
    const Frame f = test::RenderFrame(job, scene, BMM_CHAN_COVERAGE);
    int mixed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int red = 0;
        bool clear = true;
        bool cornerRed[4];
        for (int j = 0; j < K; ++j)
          for (int i = 0; i < K; ++i) {
            const Point3 p = OnPlane(job, W, H, x + (i + 0.5f) / K, y + (j + 0.5f) / K);
            const float side = p.x - p.y - offset;
            clear = clear && std::fabs(side) > 0.05f;
            red += side > 0.0f;
            if ((i == 0 || i == K - 1) && (j == 0 || j == K - 1))
              cornerRed[(j ? 2 : 0) + (i ? 1 : 0)] = side > 0.0f;
          }
        if (!clear) continue;  // a sample too close to the edge to decide
        const std::string at =
            std::string(Name(kind)) + " " + std::to_string(x) + "," + std::to_string(y);
        const bool cornersAgree = cornerRed[0] == cornerRed[1] && cornerRed[1] == cornerRed[2] &&
                                  cornerRed[2] == cornerRed[3];
        // The traced renderer refines only where its corner samples disagree.
        float expected = float(red) / float(K * K);
        if (kind == Kind::Traced && cornersAgree) expected = cornerRed[0] ? 1.0f : 0.0f;
        const AColor& c = f.at(x, y);
        EXPECT_NEAR(c.r, expected, 1e-4f) << at;
        EXPECT_NEAR(c.g, 1.0f - expected, 1e-4f) << at;
        EXPECT_NEAR(c.a, 1.0f, 1e-4f) << at;
        mixed += red > 0 && red < K * K && !cornersAgree;
        if (kind == Kind::Coverage) {
          // Centre sample (1, 1): its triangle's share of the 16 samples.
          const Point3 centre = OnPlane(job, W, H, x + 1.5f / K, y + 1.5f / K);
          const int own = centre.x - centre.y - offset > 0.0f ? red : K * K - red;
          EXPECT_EQ(f.coverage[f.index(x, y)], UBYTE(float(own) / (K * K) * 255.0f)) << at;
        }
      }
    EXPECT_GE(mixed, 6) << Name(kind);
  }
}

TEST(AaRender, ATransparentTriangleShowsTheOpaqueOneBehindItByItsTransparency) {
  // A transparent quad (colour 0.4 red, transparency 0.5) over the left part of the view in
  // front of an opaque blue one: behind its samples the blue shows at half strength.
  constexpr int W = 8, H = 6, K = 4;
  constexpr float edge = -3.3f;
  TestScene scene;
  auto* front = new test::ProbeMtl();
  front->colour = Color(0.4f, 0, 0);
  front->transparency = Color(0.5f, 0.5f, 0.5f);
  auto* back = new test::ProbeMtl();
  back->colour = Color(0, 0, 0.8f);
  Rect(scene, "Front", -100, -100, edge, 100, front, 10.0f);
  Rect(scene, "Back", -100, -100, 100, 100, back);
  TestJob job(W, H);
  UseAntiAliasing(job, Kind::Coverage, K);
  const Frame f = test::RenderFrame(job, scene);
  int partial = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int covered = 0;
      for (int j = 0; j < K; ++j)
        for (int i = 0; i < K; ++i) {
          const Point3 d = test::PixelRay(job, W, H, x + (i + 0.5f) / K, y + (j + 0.5f) / K);
          const Point3 p = Point3(0, 0, 50) + d * (-40.0f / d.z);  // on the front plane z = 10
          covered += p.x < edge;
        }
      const float s = float(covered) / (K * K);
      const AColor& c = f.at(x, y);
      const std::string at = std::to_string(x) + "," + std::to_string(y);
      EXPECT_NEAR(c.r, s * 0.4f, 1e-4f) << at;
      EXPECT_NEAR(c.b, s * 0.4f + (1 - s) * 0.8f, 1e-4f) << at;
      EXPECT_NEAR(c.a, 1.0f, 1e-4f) << at;
      partial += covered > 0 && covered < K * K;
    }
  EXPECT_GT(partial, 0);
}

TEST(AaRender, ASelectionRenderIgnoresTheUnselectedInstances) {
  // A selected blue quad half hidden by an unselected red one: the selection render equals the
  // render without the red quad.
  auto build = [](TestScene& scene, bool withOther) {
    Rect(scene, "Selected", -8.3f, -6.1f, 9.7f, 7.2f, test::FlatMtl(Color(0, 0, 1)))->selected = 1;
    if (withOther) Rect(scene, "Other", -100, -100, 1.1f, 100, test::FlatMtl(Color(1, 0, 0)), 5.0f);
  };
  for (Kind kind : {Kind::Coverage, Kind::Traced}) {
    std::vector<BMM_Color_64> images[2];
    for (int withOther = 0; withOther < 2; ++withOther) {
      TestScene scene;
      build(scene, withOther != 0);
      TestJob job(12, 8);
      UseAntiAliasing(job, kind, 4);
      job.rp.rendType = RENDTYPE_SELECT;
      job.frp.background = Color(0.3f, 0.3f, 0.3f);
      test::RenderFrame(job, scene);
      images[withOther] = job.bitmap->Pixels();
    }
    EXPECT_TRUE(images[0] == images[1]) << Name(kind);
    int blue = 0;
    for (const BMM_Color_64& p : images[1]) blue += p.b > 0;
    EXPECT_GE(blue, 12) << Name(kind);
  }
}

TEST(AaRender, EveryObjectBlurCopyTakesOnlyItsShareOfAPixel) {
  // A quad over the whole view with object motion blur: four copies (here all in one place)
  // and 16 samples a pixel, so each copy may hold at most K^2 / 4 + 1 = 5 samples: the copies
  // entering first take five each, the last the one sample left. Together they still cover the
  // pixel; the coverage channel counts the centre sample's copy. The quad's diagonal, where its
  // two triangles share the samples on it, lies outside the view (each copy is one fragment).
  TestScene scene;
  Rect(scene, "Quad", -100, -100, 100, 300, test::FlatMtl(Color(0.2f, 0.6f, 1.0f)))->motionBlur =
      MOTION_BLUR_OBJECT;
  TestJob job(6, 4);
  UseAntiAliasing(job, Kind::Coverage, 4);
  RenderContext& rc = job.renderer.rc;
  rc.objectMotionBlur = 1;
  rc.objectBlurSubdivisions = 4;
  rc.objectBlurSamples = 4;
  const Frame f = test::RenderFrame(job, scene, BMM_CHAN_COVERAGE);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const AColor& c = f.at(x, y);
      const std::string at = std::to_string(x) + "," + std::to_string(y);
      EXPECT_NEAR(c.g, 0.6f, 1e-4f) << at;
      EXPECT_NEAR(c.a, 1.0f, 1e-4f) << at;
      const UBYTE cov = f.coverage[f.index(x, y)];
      EXPECT_TRUE(cov == UBYTE(5.0f / 16 * 255) || cov == UBYTE(1.0f / 16 * 255))
          << at << ": " << int(cov);
    }
}

TEST(AaRender, AFisheyeImageKeepsItsCornersCleared) {
  for (int aa = 0; aa <= 1; ++aa) {
    TestScene scene;
    Rect(scene, "Wall", -100, -100, 100, 100, test::FlatMtl(Color(0, 1, 0)), -20.0f);
    TestJob job(16, 16);
    job.renderer.rc.cameraType = Fisheye;
    job.frp.background = Color(0.5f, 0.5f, 0.5f);
    if (aa) UseAntiAliasing(job, Kind::Coverage, 4);  // a fisheye always traces
    const Frame f = test::RenderFrame(job, scene);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{15, 0}, std::pair{0, 15}, std::pair{15, 15}}) {
      const AColor& c = f.at(x, y);
      EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f) << "aa " << aa << " at " << x << "," << y;
    }
    EXPECT_GT(f.at(8, 8).g, 0.9f) << "aa " << aa;
  }
}

}  // namespace
}  // namespace veltra
