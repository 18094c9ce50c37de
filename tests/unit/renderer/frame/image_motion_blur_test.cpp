// Image motion blur: the 16-bit conversion, the drawing operations (blendPixel in both alpha
// modes and with fields, smearLine's end weights), map creation (too small, refused by the
// host) and a static object that renders as without blur.
#include "frame/image_motion_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "host/core.h"
#include "host/node.h"
#include "scene/instance.h"
#include "support/frame_capture.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

TEST(ImageBlurColour, ColorTo64ScalesAllFourChannelsByTheLargestAboveOne) {
  struct Case {
    float r, g, b, a;
    BMM_Color_64 expected;
  };
  const Case cases[] = {
      {0.5f, 0.25f, 0.0f, 1.0f, {32767, 16383, 0, 65535}},
      {1.0f, 1.0f, 1.0f, 1.0f, {65535, 65535, 65535, 65535}},
      // Above 1 the hue is kept: everything over the largest channel.
      {2.0f, 1.0f, 0.5f, 1.0f, {65535, 32767, 16383, 32767}},
      {0.2f, 4.0f, 0.0f, 0.0f, {3276, 65535, 0, 0}},
      {-0.5f, 0.5f, 0.0f, 0.0f, {0, 32767, 0, 0}},
  };
  for (const Case& c : cases) {
    const BMM_Color_64 p = colorTo64(c.r, c.g, c.b, c.a);
    EXPECT_EQ(p, c.expected) << c.r << " " << c.g << " " << c.b << " " << c.a << " gave " << p.r
                             << " " << p.g << " " << p.b << " " << p.a;
  }
}

// A renderer with only an output bitmap, for the drawing operations.
struct Canvas {
  explicit Canvas(int w, int h, BMM_Color_64 fill = {}) {
    BitmapInfo bi;
    bi.width = w;
    bi.height = h;
    bitmap = std::make_unique<Bitmap>(bi);
    bitmap->Fill(fill);
    renderer.outputBitmap = bitmap.get();
    renderer.rc.width = w;
    renderer.rc.height = h;
  }
  AColor at(int x, int y) const {
    BMM_Color_64 p;
    bitmap->GetPixels(x, y, 1, &p);
    return AColor(float(p.r) / 65535.0f, float(p.g) / 65535.0f, float(p.b) / 65535.0f,
                  float(p.a) / 65535.0f);
  }
  // The red channel summed over one line or one column.
  float row(int y) const {
    float s = 0;
    for (int x = 0; x < bitmap->Width(); ++x) s += at(x, y).r;
    return s;
  }
  float column(int x) const {
    float s = 0;
    for (int y = 0; y < bitmap->Height(); ++y) s += at(x, y).r;
    return s;
  }
  RaytraceRenderer renderer;
  std::unique_ptr<Bitmap> bitmap;
};

TEST(ImageBlurCanvas, BlendPixelAddsOrGoesUnderThePixelByTheAlphaMode) {
  constexpr uint16_t fifth = 13107;  // 0.2
  struct Case {
    int respectAlpha;
    uint16_t oldAlpha;
    int weight;
    AColor expected;
  };
  const AColor colour(0.4f, 0.4f, 0.4f, 0.4f);
  const Case cases[] = {
      {0, 0, 255, AColor(0.6f, 0.6f, 0.6f, 0.4f)},
      {0, 32767, 255, AColor(0.6f, 0.6f, 0.6f, 0.9f)},
      {0, 0, 51, AColor(0.28f, 0.28f, 0.28f, 0.08f)},
      // Under the pixel: alpha stays, the colour is weighed by what the pixel leaves uncovered.
      {1, 0, 255, AColor(0.6f, 0.6f, 0.6f, 0.0f)},
      {1, 32767, 255, AColor(0.4f, 0.4f, 0.4f, 0.5f)},
      {1, 32767, 51, AColor(0.24f, 0.24f, 0.24f, 0.5f)},
      {1, 65535, 255, AColor(0.2f, 0.2f, 0.2f, 1.0f)},
  };
  // The pass blends into a float image that it adds to the bitmap at the end of a phase; both
  // ways give the same pixel.
  for (const bool accumulate : {false, true})
    for (const Case& c : cases) {
      Canvas cv(3, 3, BMM_Color_64(fifth, fifth, fifth, c.oldAlpha));
      ImageBlurCanvas canvas(cv.renderer);
      canvas.respectAlpha = c.respectAlpha;
      if (accumulate) canvas.beginAccumulation();
      canvas.blendPixel(1, 1, c.weight, colour);
      canvas.flush();
      const AColor p = cv.at(1, 1);
      const std::string what = "mode " + std::to_string(c.respectAlpha) + " alpha " +
                               std::to_string(c.oldAlpha) + " weight " + std::to_string(c.weight) +
                               (accumulate ? " accumulated" : "");
      EXPECT_NEAR(p.r, c.expected.r, 2e-4f) << what;
      EXPECT_NEAR(p.b, c.expected.b, 2e-4f) << what;
      EXPECT_NEAR(p.a, c.expected.a, 2e-4f) << what;
      EXPECT_NEAR(cv.at(0, 1).r, 0.2f, 1e-4f) << what << ": a neighbour changed";
    }
}

TEST(ImageBlurCanvas, BlendPixelLeavesOtherFieldsAndPositionsOutsideAlone) {
  Canvas cv(4, 4);
  cv.renderer.fieldsActive = 1;
  cv.renderer.currentFieldOdd = 1;
  ImageBlurCanvas canvas(cv.renderer);
  const AColor white(1, 1, 1, 1);
  for (int y = -1; y <= 4; ++y)
    for (int x = -1; x <= 4; ++x) canvas.blendPixel(x, y, 255, white);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(cv.at(x, y).r, (y & 1) ? 1.0f : 0.0f) << x << ", " << y;
  // Field rendering off: every line.
  cv.renderer.fieldsActive = 0;
  canvas.blendPixel(2, 2, 255, white);
  EXPECT_EQ(cv.at(2, 2).r, 1.0f);
}

TEST(ImageBlurCanvas, SmearLineWeighsItsEndBoxesByTheirFractions) {
  // Colour 1 at weight 255 puts 1 into a fully covered pixel: a line's (or column's) sum is the
  // weight the smear gave it (less at most one 16-bit step per pixel from truncation).
  const AColor one(1, 1, 1, 1);
  constexpr float tol = 0.02f;
  {
    // Row by row: from y 0.5 to 3.7, so from 0 (start - 1/2) to 4.2 (end + 1/2): rows 0..3 get
    // the full weight, row 4 a fifth.
    Canvas cv(8, 6);
    ImageBlurCanvas canvas(cv.renderer);
    canvas.smearLine(2.3f, 0.5f, 3.0f, 3.7f, 1.0f, one, 255.0f);
    for (int y = 0; y < 4; ++y) EXPECT_NEAR(cv.row(y), 1.0f, tol) << "row " << y;
    EXPECT_NEAR(cv.row(4), 0.2f, tol);
    EXPECT_EQ(cv.row(5), 0.0f);
    EXPECT_NEAR(ImageBlurCanvas::smearWeight(2.3f, 0.5f, 3.0f, 3.7f, 1.0f), 4.2f, 1e-5f);
  }
  {
    // Column by column, end points given right to left: x from 6.25 down to 1.0, so 0.5 to
    // 6.75: column 0 gets half, columns 1..5 all, column 6 three quarters.
    Canvas cv(8, 6);
    ImageBlurCanvas canvas(cv.renderer);
    canvas.smearLine(6.25f, 2.5f, 1.0f, 3.5f, 1.0f, one, 255.0f);
    EXPECT_NEAR(cv.column(0), 0.5f, tol);
    for (int x = 1; x <= 5; ++x) EXPECT_NEAR(cv.column(x), 1.0f, tol) << "column " << x;
    EXPECT_NEAR(cv.column(6), 0.75f, tol);
    EXPECT_EQ(cv.column(7), 0.0f);
  }
  {
    // A horizontal segment is one box w + length wide: [1.75, 5.25] on line 1.
    Canvas cv(8, 3);
    ImageBlurCanvas canvas(cv.renderer);
    canvas.smearLine(2.25f, 1.5f, 4.75f, 1.5f, 1.0f, one, 255.0f);
    EXPECT_EQ(cv.at(0, 1).r, 0.0f);
    EXPECT_NEAR(cv.at(1, 1).r, 0.25f, tol);
    for (int x = 2; x <= 4; ++x) EXPECT_NEAR(cv.at(x, 1).r, 1.0f, tol) << x;
    EXPECT_NEAR(cv.at(5, 1).r, 0.25f, tol);
    EXPECT_EQ(cv.row(0) + cv.row(2), 0.0f);
  }
}

TEST(ImageBlurCanvas, SplatBoxCoversPixelsByTheirAreaInside) {
  Canvas cv(4, 4);
  ImageBlurCanvas canvas(cv.renderer);
  canvas.splatBox(2.0f, 2.0f, 1.0f, 1.0f, AColor(1, 1, 1, 1), 255.0f);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) EXPECT_NEAR(cv.at(x, y).r, 0.25f, 0.01f) << x << ", " << y;
  EXPECT_EQ(cv.at(0, 0).r + cv.at(3, 3).r + cv.at(0, 2).r, 0.0f);
}

// --- Through a render: the test job looks down -z from z = 50.

class ImageBlurRender : public test::HostCaptureTest {
 protected:
  void TearDown() override { TheManager()->SetPixelLimit(0); }

  // A flat quad covering [x0, x1] x [y0, y1] of the plane z = 0, with image blur.
  static INode* Quad(TestScene& scene, float x0, float y0, float x1, float y1) {
    INode* n = scene.AddMesh("Plate", test::MakeQuad(Point3(x0, y0, 0), Point3(x1, y0, 0),
                                                     Point3(x1, y1, 0), Point3(x0, y1, 0)));
    n->SetMtl(test::FlatMtl(Color(0.8f, 0.3f, 0.1f)));
    n->motionBlur = MOTION_BLUR_IMAGE;
    return n;
  }
  static Frame Render(bool blur, int antiAliasing, TestScene& scene, TestJob& job) {
    job.renderer.rc.imageMotionBlur = blur ? 1 : 0;
    job.renderer.rc.antiAliasing = antiAliasing;
    job.renderer.rc.samplesPerPixel = 4;
    return test::RenderFrame(job, scene);
  }
};

TEST_F(ImageBlurRender, AStaticObjectLooksTheSameWithImageBlur) {
  for (int aa = 0; aa <= 1; ++aa) {
    TestScene a, b;
    Quad(a, -8, -6, 9, 7);
    Quad(b, -8, -6, 9, 7);
    TestJob sharpJob(16, 12), blurJob(16, 12);
    const Frame sharp = Render(false, aa, a, sharpJob);
    const Frame blurred = Render(true, aa, b, blurJob);
    int covered = 0;
    for (size_t i = 0; i < sharp.colour.size(); ++i) {
      covered += sharp.colour[i].a > 0;
      ASSERT_EQ(blurred.colour[i].r, sharp.colour[i].r) << "aa " << aa << " pixel " << i;
      ASSERT_EQ(blurred.colour[i].a, sharp.colour[i].a) << "aa " << aa << " pixel " << i;
    }
    EXPECT_GT(covered, 10) << "aa " << aa;
    EXPECT_EQ(blurJob.renderer.instanceTable[0]->motionBlurType, MOTION_BLUR_IMAGE);
    EXPECT_EQ(blurJob.renderer.instanceTable[0]->blurMap, nullptr) << "the pass deletes its maps";
    EXPECT_NE(std::find(blurJob.progress.titles.begin(), blurJob.progress.titles.end(),
                        "Pass 1 Image Motion Blur"),
              blurJob.progress.titles.end());
  }
}

TEST_F(ImageBlurRender, AStopDuringThePassKeepsTheColourTakenOutAndDeletesTheMaps) {
  TestScene a, b;
  Quad(a, -8, -6, 9, 7);
  Quad(b, -8, -6, 9, 7);
  TestJob sharpJob(16, 12), stopJob(16, 12);
  const Frame sharp = Render(false, 0, a, sharpJob);
  // Stop is answered only once the blur pass has begun (after the removal).
  stopJob.progress.answer = [&](int, int) {
    return stopJob.progress.titles.back() == "Pass 1 Image Motion Blur" ? RENDPROG_ABORT
                                                                        : RENDPROG_CONTINUE;
  };
  int result = -1;
  stopJob.renderer.rc.imageMotionBlur = 1;
  const Frame stopped = test::RenderFrame(stopJob, b, 0, &result);
  EXPECT_EQ(result, 0) << "a stop in the pass is a stopped frame";
  EXPECT_EQ(stopJob.renderer.instanceTable[0]->blurMap, nullptr);
  for (size_t i = 0; i < sharp.colour.size(); ++i)
    ASSERT_EQ(stopped.colour[i].r, sharp.colour[i].r) << "pixel " << i;
}

TEST_F(ImageBlurRender, AMapTheHostRefusesTurnsImageBlurOffWithAMessage) {
  TestScene scene;
  Quad(scene, -8, -6, 9, 7);
  TestJob job(16, 12);
  TheManager()->SetPixelLimit(8);  // the output bitmap is the job's own
  Render(true, 0, scene, job);
  const auto boxes = host.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error creating image motion blur map for Plate");
  EXPECT_EQ(boxes[0].caption, "Message");
  EXPECT_EQ(job.renderer.instanceTable[0]->motionBlurType, MOTION_BLUR_NONE);
  EXPECT_EQ(job.renderer.instanceTable[0]->blurMap, nullptr);
}

TEST_F(ImageBlurRender, WithoutItsCopyOfTheImageTheEnvironmentStaysSharpAfterAMessage) {
  // A red environment (TestMap) around a plate; the host refuses the frame-sized copy but not
  // the plate's smaller map.
  constexpr int W = 16, H = 12;
  Frame frames[2];
  for (int refuse = 0; refuse <= 1; ++refuse) {
    TestScene scene;
    Quad(scene, -4, -3, 5, 4);
    test::TestMap sky;
    TestJob job(W, H);
    job.rp.envMap = &sky;
    job.renderer.rc.mapping = 1;
    job.renderer.rc.imageBlurEnvironment = 1;
    if (refuse) TheManager()->SetPixelLimit(W * H - 1);
    host.Clear();
    frames[refuse] = Render(true, 0, scene, job);
    job.renderer.Close(nullptr);
    const auto boxes = host.MessageBoxes();
    if (refuse) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Error in motion blur environment");
      EXPECT_EQ(boxes[0].caption, "Message");
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_NE(std::find(job.progress.titles.begin(), job.progress.titles.end(),
                          "Image Motion Blur Environment"),
                job.progress.titles.end());
    }
  }
  EXPECT_NEAR(frames[1].at(0, 0).r, 1.0f, 1e-4f) << "the environment is kept";
  for (size_t i = 0; i < frames[0].colour.size(); ++i)
    ASSERT_EQ(frames[1].colour[i].r, frames[0].colour[i].r) << "pixel " << i;
}

TEST_F(ImageBlurRender, AnObjectUnderThreePixelsBothWaysGetsNoMapAndNoMessage) {
  // The quad spans well under a pixel; the screen rectangle of a whole-in-front object is
  // widened by a pixel on each side, so a parallel view is where 2 x 2 bounds occur.
  TestScene scene;
  Quad(scene, -0.2f, -0.2f, 0.2f, 0.2f);
  TestJob job(16, 12);
  job.view.projType = PROJ_PARALLEL;
  job.view.zoom = 0.1f;
  Render(true, 0, scene, job);
  EXPECT_TRUE(host.MessageBoxes().empty());
  EXPECT_EQ(job.renderer.instanceTable[0]->motionBlurType, MOTION_BLUR_NONE);
}

}  // namespace
}  // namespace veltra
