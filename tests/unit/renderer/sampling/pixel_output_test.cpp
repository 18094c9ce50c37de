// Pixel output: the colour conversion of a finished line, the G-buffer channels (written, left
// clear and read back), the map pre-pass variants, the pixel-size filter and the refresh.
#include "sampling/pixel_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "octree/ray.h"
#include "scene/instance.h"
#include "state/thread_record.h"

namespace veltra {
namespace {

// One bit for each host channel, starting at bit 0; a count of 3 would give binary 111.
// requestChannels turns bit c into bit c + 1 of the renderer's own set.
constexpr ULONG ALL_CHANNELS = (1u << GBUFFER_CHANNEL_COUNT) - 1;

BitmapInfo sizeInfo(int w, int h) {
  BitmapInfo bi;
  bi.width = w;
  bi.height = h;
  return bi;
}

// The cast drops the fraction instead of rounding, so 0.5 (32767.5) becomes 32767 and 0.25 becomes
// 16383. v must lie in 0..1: converting a float outside the target's range is undefined, so
// callers clamp first.
uint16_t trunc16(float v) { return uint16_t(v * 65535.0f); }

// A traced sample's hit on inst with the given G-buffer values.
RayHit sampleHit(Instance* inst, float z, int mtlId, const Point3& uvw, const Point3& normal) {
  // Only z is a parameter because the tests read it back as the pixel's depth; x and y are fixed
  // and are not checked.
  RayHit hit;
  hit.instance = inst;
  hit.point = Point3(0.5f, 0.25f, z);
  hit.gbufId = mtlId;
  hit.gbufUvw = uvw;
  hit.gbufNormal = normal;
  return hit;
}

// A renderer writing into a W x H bitmap with every channel, and one worker record.
class PixelOutput : public ::testing::Test {
 protected:
  // Channel arrays cover the whole frame, so pixel (x, y) sits at index y * W + x in them.
  static constexpr int W = 5, H = 4;

  PixelOutput() : bm(sizeInfo(W, H)), r(std::make_unique<RaytraceRenderer>()) {
    // The arrays have to exist before GetChannel is asked for them below. The renderer then holds
    // raw pointers into bm and owns none of them.
    bm.CreateChannels(ALL_CHANNELS);
    r->outputBitmap = &bm;
    r->rc.width = W;
    r->rc.height = H;
    // Sized before requestChannels sets any bit. Bit 0 stays unused there, as host channel c is
    // stored at c + 1.
    r->gbufferChannels.SetSize(10);
    requestChannels(ALL_CHANNELS);
    r->chanZ = static_cast<float*>(bm.GetChannel(BMM_CHAN_Z));
    r->chanMtlId = static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_MTL_ID));
    r->chanNodeId = static_cast<uint16_t*>(bm.GetChannel(BMM_CHAN_NODE_ID));
    r->chanUv = static_cast<float*>(bm.GetChannel(BMM_CHAN_UV));
    r->chanNormal = static_cast<ULONG*>(bm.GetChannel(BMM_CHAN_NORMAL));
    r->chanRealPix = static_cast<RealPixel*>(bm.GetChannel(BMM_CHAN_REALPIX));
    r->chanCoverage = static_cast<UBYTE*>(bm.GetChannel(BMM_CHAN_COVERAGE));
    r->chanBg = static_cast<Color24*>(bm.GetChannel(BMM_CHAN_BG));
    r->chanRenderId = static_cast<int16_t*>(bm.GetChannel(BMM_CHAN_NODE_RENDER_ID));
    // The renderer's list takes ownership and tr only borrows the record. Being the first worker's
    // record, its 64-bit line is also the scratch that the pixel-size filter uses.
    tr = r->threadRecords.push_back(makeRecord(0));
  }
  // The records were built with a pointer to the renderer, so they go while it is still alive. The
  // bitmap pointers are cleared because the renderer does not own what they point at; mapBitmap
  // can refer to a test's local bitmap that has already been destroyed.
  ~PixelOutput() override {
    r->threadRecords.clear();
    r->outputBitmap = nullptr;
    r->mapBitmap = nullptr;
  }

  // A record whose buffers hold garbage, as freshly allocated memory may.
  std::unique_ptr<ThreadRecord> makeRecord(int index) {
    auto t = std::make_unique<ThreadRecord>(r.get(), index);
    t->allocLineBuffers(W);
    // These values differ from what a cleared line holds (black with alpha 0, FAR_DEPTH, normal
    // (-1, -1, -1), render id -1), so a clear that was skipped shows up in a test. The reflect map
    // test relies on 123 and 55 staying in place.
    for (int i = 0; i < W; ++i) {
      t->lineColor[i] = AColor(0.3f, 0.3f, 0.3f, 0.7f);
      t->lineDepth[i] = 123.0f;
      t->lineNormal[i] = Point3(3, 3, 3);
      t->lineRenderId[i] = 55;
      t->lineRealColor[i] = Color(9, 9, 9);
    }
    return t;
  }

  // Replaces the whole request: the old bits are cleared first, and host bit c becomes bit c + 1,
  // so a mask of binary 101 sets bits 1 and 3. The renderer's channel pointers are left alone, so
  // after requestChannels(0) a test can still look into an array to see that it was not written.
  void requestChannels(ULONG hostMask) {
    r->gbufferChannels.ClearAll();
    for (int c = 0; c < GBUFFER_CHANNEL_COUNT; ++c)
      if (hostMask & (1u << c)) r->gbufferChannels.Set(c + 1);
    r->gbufferRequested = hostMask != 0;
  }

  // Reads the finished 16-bit result from the bitmap, not the worker's line buffer, so it shows a
  // line only after writeLine has run.
  BMM_Color_64 pixel(int x, int y) const {
    BMM_Color_64 p;
    bm.GetPixels(x, y, 1, &p);
    return p;
  }

  // Declared before r and therefore destroyed after it, since r keeps raw pointers to the bitmap
  // and its channels.
  Bitmap bm;
  std::unique_ptr<RaytraceRenderer> r;
  ThreadRecord* tr = nullptr;
  // Declared after r and so destroyed before it, because each record refers to the renderer.
  std::vector<std::unique_ptr<ThreadRecord>> records;  // records the renderer does not hold
};

// Each case sends one pixel through a full beginLine and writeLine on the same line, then compares
// the 16-bit result. The renderer is shared by all cases, so each one sets every option it depends
// on.
TEST_F(PixelOutput, ColourConversionOfAFinishedLine) {
  struct Case {
    const char* name;
    AColor in;
    // Used directly as the exponent: 0.5 with gamma 2 gives 0.25 and so 16383, and 0.25 with gamma
    // 0.5 gives 0.5 and so 32767. Zero switches the correction off.
    float gamma;
    int videoCheck, method, standard;
    // The threshold is in 16-bit output units and acts as a floor for each channel: 0.01 would
    // give 655 and is raised to 4096, while 32767 stays as it is.
    int superBlack, threshold;
    BMM_Color_64 want;
    int tolerance;  // the video check converts to 16 bits and back once more
  };
  const Case cases[] = {
      {"above one and negative",
       {1.7f, -0.3f, 0.5f, 1.2f},
       1,
       0,
       0,
       0,
       0,
       0,
       {65535, 0, 32767, 65535},
       0},
      {"truncation",
       {0.99999f, 0.25f, 0.1f, 0.0f},
       1,
       0,
       0,
       0,
       0,
       0,
       {trunc16(0.99999f), 16383, trunc16(0.1f), 0},
       0},
      {"gamma 2 on all four channels",
       {0.5f, 0.5f, 0.5f, 0.5f},
       2,
       0,
       0,
       0,
       0,
       0,
       {16383, 16383, 16383, 16383},
       0},
      {"gamma 0.5 on alpha",
       {0.25f, 0.25f, 0.25f, 0.25f},
       0.5f,
       0,
       0,
       0,
       0,
       0,
       {32767, 32767, 32767, 32767},
       0},
      {"gamma after clamping", {2.0f, 0, 0, 1}, 2, 0, 0, 0, 0, 0, {65535, 0, 0, 65535}, 0},
      {"gamma 0 is no correction",
       {0.5f, 0.5f, 0.5f, 0.5f},
       0,
       0,
       0,
       0,
       0,
       0,
       {32767, 32767, 32767, 32767},
       0},
      {"super black on all four channels",
       {0, 0, 0, 0},
       1,
       0,
       0,
       0,
       1,
       4096,
       {4096, 4096, 4096, 4096},
       0},
      {"super black raises only the low channels",
       {0.5f, 0.01f, 0, 1},
       1,
       0,
       0,
       0,
       1,
       4096,
       {32767, 4096, 4096, 65535},
       0},
      {"super black off", {0, 0, 0, 0}, 1, 0, 0, 0, 0, 4096, {0, 0, 0, 0}, 0},
      {"video check leaves grey and clamps alpha",
       {0.5f, 0.5f, 0.5f, 1.4f},
       1,
       1,
       1,
       NTSC,
       0,
       0,
       {32767, 32767, 32767, 65535},
       1},
      {"video check flags a hot NTSC colour",
       {1.5f, 0.8f, 0, 1},
       1,
       1,
       VID_CORRECT_FLAG,
       NTSC,
       0,
       0,
       {0, 0, 0, 65535},
       0},
      {"the same colour is legal in PAL",
       {1.5f, 0.8f, 0, 1},
       1,
       1,
       VID_CORRECT_FLAG,
       PAL,
       0,
       0,
       {65535, trunc16(0.8f), 0, 65535},
       1},
      {"video check with negatives",
       {-0.5f, 0.5f, 0.5f, -1},
       1,
       1,
       1,
       NTSC,
       0,
       0,
       {0, 32767, 32767, 0},
       1},
  };
  // With no channel requested, the cases exercise the colour path on its own.
  requestChannels(0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    r->outputGamma = c.gamma;
    // With VID_CORRECT_FLAG, a colour that is illegal in the chosen standard comes out black but
    // keeps its alpha. The pair of cases with (1.5, 0.8, 0) shows that the standard decides: NTSC
    // flags it, while PAL lets it through clamped.
    r->rc.videoColorCheck = c.videoCheck;
    r->rc.videoCorrectMethod = c.method;
    r->rc.ntscPal = c.standard;
    r->rc.superBlack = c.superBlack;
    r->rc.superBlackThreshold = c.threshold;
    // Has to come before the pixel is set, because it clears the line's colours. It also removes
    // the previous case's pixel and gives column 3 its cleared value.
    beginLine(r->state, *tr, 1);
    tr->lineColor[2] = c.in;
    // A failure ends the test here, since the bitmap would still hold an earlier case's pixel.
    ASSERT_EQ(writeLine(r->state, *tr, 1), 1);
    EXPECT_EQ(r->lastLineWritten, 1);
    const BMM_Color_64 got = pixel(2, 1);
    const std::string what = "case " + std::to_string(i) + " " + c.name;
    EXPECT_NEAR(got.r, c.want.r, c.tolerance) << what;
    EXPECT_NEAR(got.g, c.want.g, c.tolerance) << what;
    EXPECT_NEAR(got.b, c.want.b, c.tolerance) << what;
    EXPECT_NEAR(got.a, c.want.a, c.tolerance) << what;
    // A cleared neighbour: black with alpha 0, or the super-black threshold.
    const uint16_t floor = c.superBlack ? uint16_t(c.threshold) : 0;
    // The floor applies to alpha as well, so with super black on even an empty pixel ends up with
    // alpha 4096.
    EXPECT_EQ(pixel(3, 1), BMM_Color_64(floor, floor, floor, floor)) << what;
  }
}

// Guards against a power being carried over from one pixel or channel to the next when
// neighbouring values repeat or change.
TEST_F(PixelOutput, GammaFollowsEveryPixelOfTheLine) {
  // Runs of equal values and changes between neighbours, different on each channel: every
  // pixel gets its own value's power, whatever its neighbours had.
  const float values[W] = {0.5f, 0.5f, 0.25f, 0.5f, 0.75f};
  requestChannels(0);
  r->outputGamma = 2.2f;
  beginLine(r->state, *tr, 0);
  // Each channel reads the table at a different offset, and alpha reads it backwards. Column 0
  // gets (0.5, 0.5, 0.25, 0.75) and column 1 gets (0.5, 0.25, 0.5, 0.5), so repeats fall in
  // different places on each channel.
  for (int i = 0; i < W; ++i)
    tr->lineColor[i] =
        AColor(values[i], values[(i + 1) % W], values[(i + 2) % W], values[W - 1 - i]);
  ASSERT_EQ(writeLine(r->state, *tr, 0), 1);
  // The comparison is exact, so the power has to be taken in float and truncated just as it is
  // here.
  auto want = [](float v) { return trunc16(std::pow(v, 2.2f)); };
  for (int i = 0; i < W; ++i) {
    const BMM_Color_64 got = pixel(i, 0);
    EXPECT_EQ(got.r, want(values[i])) << "pixel " << i;
    EXPECT_EQ(got.g, want(values[(i + 1) % W])) << "pixel " << i;
    EXPECT_EQ(got.b, want(values[(i + 2) % W])) << "pixel " << i;
    EXPECT_EQ(got.a, want(values[W - 1 - i])) << "pixel " << i;
  }
}

TEST_F(PixelOutput, ChannelsOfHitAndUnhitPixels) {
  INode node;
  // The node's id 7 is what the node id channel must show, while the instance's last argument, 3,
  // is its render id and goes to a separate channel.
  node.SetGBufID(7);
  Instance inst(&node, &r->view(), r.get(), r->frameMaterialLibrary, 3);
  beginLine(r->state, *tr, 2);

  // Column 1 is hit; column 0 stays as cleared.
  storeSampleChannels(r->state, *tr, 1,
                      sampleHit(&inst, -4.5f, 9, Point3(0.25f, 0.75f, 0.5f), Point3(0, 0, 1)),
                      0.5f);
  // The test fills in the colour, the unclamped colour and the background itself. Red is 2.5 in
  // both colour buffers, so the clamped bitmap and the unclamped real pixel can be told apart
  // afterwards.
  tr->lineColor[1] = AColor(2.5f, 0.5f, 0, 1);
  tr->lineRealColor[1] = Color(2.5f, 0.5f, 0);
  tr->lineBackground[1] = Color24{10, 20, 30};
  writeLine(r->state, *tr, 2);

  const int hitAt = 2 * W + 1, unhitAt = 2 * W;
  EXPECT_EQ(r->chanZ[hitAt], -4.5f);
  EXPECT_EQ(r->chanNodeId[hitAt], 7);
  EXPECT_EQ(r->chanMtlId[hitAt], 9);
  EXPECT_EQ(r->chanUv[2 * hitAt], 0.25f);
  EXPECT_EQ(r->chanUv[2 * hitAt + 1], 0.75f);
  EXPECT_EQ(DeCompressNormal(r->chanNormal[hitAt]), Point3(0, 0, 1));
  // 0.5 * 255 = 127.5, truncated.
  EXPECT_EQ(r->chanCoverage[hitAt], 127);
  EXPECT_EQ(r->chanBg[hitAt].r, 10);
  EXPECT_EQ(r->chanBg[hitAt].b, 30);
  EXPECT_EQ(r->chanRenderId[hitAt], 3);
  // The real pixel keeps the colour from before the clamp that the bitmap got.
  float rr, rg, rb;
  // The packed real pixel loses precision, hence the tolerances, which are wider for the larger
  // value.
  ExpandRealPixel(r->chanRealPix[hitAt], rr, rg, rb);
  EXPECT_NEAR(rr, 2.5f, 0.03f);
  EXPECT_NEAR(rg, 0.5f, 0.01f);
  EXPECT_EQ(pixel(1, 2), BMM_Color_64(65535, 32767, 0, 65535));

  // The cleared values from beginLine are written out too, so an unhit pixel gets definite
  // contents instead of keeping what the array held before.
  EXPECT_EQ(r->chanZ[unhitAt], FAR_DEPTH);
  EXPECT_EQ(DeCompressNormal(r->chanNormal[unhitAt]), Point3(-1, -1, -1));
  EXPECT_EQ(r->chanRenderId[unhitAt], -1);
  EXPECT_EQ(r->chanNodeId[unhitAt], 0);
  EXPECT_EQ(r->chanMtlId[unhitAt], 0);
  EXPECT_EQ(r->chanCoverage[unhitAt], 0);
  ExpandRealPixel(r->chanRealPix[unhitAt], rr, rg, rb);
  EXPECT_EQ(rr + rg + rb, 0.0f);
  // Other lines are not touched.
  EXPECT_EQ(r->chanZ[1 * W + 1], 0.0f);
  EXPECT_EQ(r->chanRenderId[3 * W + 1], 0);
}

// Coverage is scaled by 255 and truncated: 0.999 gives 254.745 and so 254. Values above one are
// held at 255 instead of wrapping round the byte.
TEST_F(PixelOutput, CoverageBytesTruncate) {
  const float coverage[W] = {0.5f, 1.0f, 0.0f, 0.999f, 1.5f};
  const int want[W] = {127, 255, 0, 254, 255};
  beginLine(r->state, *tr, 0);
  // A default hit is enough, since only the coverage channel is checked.
  RayHit hit;
  for (int i = 0; i < W; ++i) storeSampleChannels(r->state, *tr, i, hit, coverage[i]);
  writeLine(r->state, *tr, 0);
  for (int i = 0; i < W; ++i) EXPECT_EQ(r->chanCoverage[i], want[i]) << "column " << i;
}

TEST_F(PixelOutput, ImageBlurArraysWithoutChannelRequests) {
  // No channel requested, but image motion blur keeps private whole-frame arrays: the depth and
  // render id buffers are cleared for them and copied into them.
  requestChannels(0);
  r->rc.imageMotionBlur = 1;
  std::vector<float> depth(W * H, 1e30f);
  std::vector<int16_t> ids(W * H, 0x7fff);
  // The renderer only borrows these arrays; they belong to the test's local vectors.
  r->frameDepth = depth.data();
  r->frameRenderIds = ids.data();
  beginLine(r->state, *tr, 3);
  tr->lineDepth[4] = -2.0f;
  tr->lineRenderId[4] = 6;
  writeLine(r->state, *tr, 3);
  for (int i = 0; i < W; ++i) {
    EXPECT_EQ(depth[3 * W + i], i == 4 ? -2.0f : FAR_DEPTH) << "column " << i;
    EXPECT_EQ(ids[3 * W + i], i == 4 ? 6 : -1) << "column " << i;
    EXPECT_EQ(depth[2 * W + i], 1e30f) << "column " << i;
  }
  // The Z channel array was not asked for and stays as it was.
  EXPECT_EQ(r->chanZ[3 * W + 4], 0.0f);
  // The vectors die at the end of this test, before the fixture and its renderer, so no pointer to
  // them may stay behind.
  r->frameDepth = nullptr;
  r->frameRenderIds = nullptr;
}

TEST_F(PixelOutput, RenderOverImageReadsTheLineAndItsChannelsBack) {
  INode node;
  // 300 does not fit in a byte, so the check after reading back also covers the id's upper bits.
  node.SetGBufID(300);
  Instance inst(&node, &r->view(), r.get(), r->frameMaterialLibrary, 12);
  beginLine(r->state, *tr, 1);
  storeSampleChannels(r->state, *tr, 3,
                      sampleHit(&inst, -8.25f, 4, Point3(0.125f, 0.5f, 0), Point3(0, 1, 0)), 1.0f);
  tr->lineColor[3] = AColor(0.5f, 0.25f, 1.0f, 1.0f);
  tr->lineRealColor[3] = Color(0.5f, 0.25f, 3.0f);
  writeLine(r->state, *tr, 1);
  std::vector<ULONG> normalsBefore(r->chanNormal + W, r->chanNormal + 2 * W);

  // Another worker starts the same line over the image, from buffers holding garbage.
  r->rc.renderOverImage = 1;
  // Kept in the fixture's own list, so the renderer's list still holds only the first worker's
  // record.
  records.push_back(makeRecord(1));
  ThreadRecord* other = records.back().get();
  beginLine(r->state, *other, 1);
  // The colour comes back from the 16-bit bitmap, so it carries the truncation: 0.5 was stored as
  // 32767 and returns slightly below 0.5.
  EXPECT_FLOAT_EQ(other->lineColor[3].r, 32767 / 65535.0f);
  EXPECT_FLOAT_EQ(other->lineColor[3].g, 16383 / 65535.0f);
  EXPECT_FLOAT_EQ(other->lineColor[3].b, 1.0f);
  EXPECT_EQ(other->lineColor[3].a, 0.0f);  // alpha is not read back, and nothing stale stays
  EXPECT_EQ(other->lineDepth[3], -8.25f);
  EXPECT_EQ(other->lineNormal[3], Point3(0, 1, 0));
  EXPECT_EQ(other->lineNodeId[3], 300u);
  // Only the first two texture coordinates survive the trip, as the channel has two floats per
  // pixel.
  EXPECT_EQ(other->lineUv[3].x, 0.125f);
  EXPECT_EQ(other->lineUv[3].y, 0.5f);
  EXPECT_EQ(other->lineMaterialId[3], 4);
  EXPECT_NEAR(other->lineCoverage[3], 1.0f, 1e-6f);
  EXPECT_EQ(other->lineRenderId[3], 12);
  // Blue was clamped to 1.0 in the bitmap, but the real pixel channel brings back about 3.0, so
  // the two buffers differ after the read.
  EXPECT_NEAR(other->lineRealColor[3].b, 3.0f, 0.03f);
  // Unhit pixels come back as cleared.
  EXPECT_EQ(other->lineDepth[0], FAR_DEPTH);
  EXPECT_EQ(other->lineNormal[0], Point3(-1, -1, -1));
  EXPECT_EQ(other->lineRenderId[0], -1);
  EXPECT_EQ(other->lineColor[0].a, 0.0f);

  // Writing the read-back line stores the same channels again.
  std::vector<float> zBefore(r->chanZ + W, r->chanZ + 2 * W);
  // Taken before the second write, so the comparison is with the first worker's output.
  std::vector<uint16_t> nodeBefore(r->chanNodeId + W, r->chanNodeId + 2 * W);
  writeLine(r->state, *other, 1);
  for (int i = 0; i < W; ++i) {
    EXPECT_EQ(r->chanZ[W + i], zBefore[size_t(i)]) << "column " << i;
    EXPECT_EQ(r->chanNodeId[W + i], nodeBefore[size_t(i)]) << "column " << i;
    EXPECT_EQ(r->chanNormal[W + i], normalsBefore[size_t(i)]) << "column " << i;
  }
  // 255 has to read back as a value that truncates to 255 again; anything slightly lower would
  // lose one step each time the line is rendered over.
  EXPECT_EQ(r->chanCoverage[W + 3], 255);
  EXPECT_EQ(r->chanRenderId[W + 3], 12);
}

// The pass leaves the other buffers exactly as makeRecord filled them: depth still 123 and render
// id still 55.
TEST_F(PixelOutput, ReflectMapPassClearsOnlyTheColour) {
  r->reflectMapPass = 1;
  beginLine(r->state, *tr, 0);
  for (int i = 0; i < W; ++i) {
    EXPECT_EQ(tr->lineColor[i], AColor(0, 0, 0, 0)) << "column " << i;
    EXPECT_EQ(tr->lineDepth[i], 123.0f) << "column " << i;
    EXPECT_EQ(tr->lineRenderId[i], 55) << "column " << i;
  }
}

TEST_F(PixelOutput, MapPassesWriteTheWindowIntoTheMap) {
  Bitmap map(sizeInfo(W, H));
  r->mapBitmap = &map;
  // Settings that the map passes must not apply.
  r->outputGamma = 2.0f;
  r->rc.superBlack = 1;
  r->rc.superBlackThreshold = 4096;
  // A distinctive fill, so that a map pass writing into the main bitmap by mistake would be
  // noticed.
  bm.Fill(BMM_Color_64(1, 2, 3, 4));
  // 0.5 without gamma is 32767, where the gamma of 2 set above would give 16383. The alpha of 1.5
  // is still clamped.
  const BMM_Color_64 grey(32767, 32767, 32767, 65535);

  // Mirror map: the render rectangle's columns at their own place in the map line.
  r->mirrorMapPass = 1;
  // The order is left, right, top, bottom, with both ends included: columns 1 to 3 of every line.
  r->renderWindow = {1, 3, 0, H - 1};
  beginLine(r->state, *tr, 2);
  for (int i = 0; i < W; ++i) tr->lineColor[i] = AColor(0.5f, 0.5f, 0.5f, 1.5f);
  writeLine(r->state, *tr, 2);
  EXPECT_EQ(r->lastLineWritten, 2);
  for (int i = 0; i < W; ++i) {
    BMM_Color_64 p;
    map.GetPixels(i, 2, 1, &p);
    EXPECT_EQ(p, (i >= 1 && i <= 3) ? grey : BMM_Color_64()) << "column " << i;
    EXPECT_EQ(pixel(i, 2), BMM_Color_64(1, 2, 3, 4)) << "column " << i;
  }
  EXPECT_EQ(r->chanZ[2 * W], 0.0f);  // no channel written
  // The flag is switched off so that the second half runs with the reflect pass alone.
  r->mirrorMapPass = 0;

  // Automatic reflect/refract map: the pass rectangle lands at the map's left edge and top.
  map.Fill(BMM_Color_64());
  r->reflectMapPass = 1;
  r->renderWindow = {2, 3, 1, H - 1};
  beginLine(r->state, *tr, 3);
  for (int i = 0; i < W; ++i) tr->lineColor[i] = AColor(0.1f * float(i), 0, 0, 1);
  writeLine(r->state, *tr, 3);
  // Reports the line in the map, not the line of the frame that was passed in.
  EXPECT_EQ(r->lastLineWritten, 2);
  const uint16_t want[W] = {trunc16(0.1f * 2.0f), trunc16(0.1f * 3.0f), 0, 0, 0};
  for (int i = 0; i < W; ++i) {
    BMM_Color_64 p;
    map.GetPixels(i, 2, 1, &p);
    EXPECT_EQ(p.r, want[i]) << "column " << i;
    EXPECT_EQ(p.a, i < 2 ? 65535 : 0) << "column " << i;
  }
}

// A neighbour's weight is the pixel size minus one, and the scale makes all nine weights sum to
// one: size 1.5 gives 1 / (1 + 8 * 0.5) = 0.2, and size 1.25 gives 1 / (1 + 8 * 0.25) = 1/3. Size
// 1 or rendering over an image turns the filter off.
TEST_F(PixelOutput, PixelSizeFilterSetUp) {
  struct Case {
    float pixelSize;
    int renderOverImage;
    int on;
    float neighbour, scale;
  };
  const Case cases[] = {
      {1.0f, 0, 0, 0, 0},  {1.5f, 0, 1, 0.5f, 0.2f}, {1.25f, 0, 1, 0.25f, 1.0f / 3.0f},
      {1.05f, 1, 0, 0, 0}, {1.5f, 1, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    r->rc.pixelSize = c.pixelSize;
    r->rc.renderOverImage = c.renderOverImage;
    // Starts from the opposite of the expected result, so the set-up has to write the flag in both
    // directions.
    r->filterOn = 1 - c.on;
    setupPixelSizeFilter(r->state);
    EXPECT_EQ(r->filterOn, c.on) << "case " << i;
    // Weights and scale are checked only when the filter is on.
    if (!c.on) continue;
    for (int k = 0; k < 9; ++k)
      EXPECT_FLOAT_EQ(r->filterWeights[k], k == 4 ? 1.0f : c.neighbour)
          << "case " << i << " weight " << k;
    EXPECT_FLOAT_EQ(r->filterScale, c.scale) << "case " << i;
  }
}

// The filter over a small image with the frame driver's filter lines.
class PixelSizeFilter : public PixelOutput {
 protected:
  // Each filter line holds four floats per pixel, one per channel. Pixel size 1.5 gives the
  // neighbour weight 0.5 and the scale 0.2 on which the expected values below are based.
  PixelSizeFilter() {
    for (auto& l : lines) l.assign(4 * W, -1.0f);
    for (int k = 0; k < 3; ++k) r->filterLines[k] = lines[k].data();
    r->filterLinesWidth = W;
    r->rc.pixelSize = 1.5f;
    setupPixelSizeFilter(r->state);
  }
  // The vectors of this class are destroyed before the base fixture and its renderer, so the
  // borrowed pointers are dropped first.
  ~PixelSizeFilter() override {
    for (auto& l : r->filterLines) l = nullptr;
  }
  // All four channels get the same value, which lets a test check alpha simply by comparing it
  // with red.
  void set(Bitmap& b, int x, int y, uint16_t v) {
    const BMM_Color_64 p(v, v, v, v);
    b.PutPixels(x, y, 1, &p);
  }
  std::vector<float> lines[3];
};

TEST_F(PixelSizeFilter, FiltersDownwardWithTheFilteredUpperLine) {
  set(bm, 2, 1, 65535);  // an impulse
  set(bm, 0, 1, 65535);  // and an edge pixel
  // Neighbours on the same line are read unfiltered: (1, 1) gets (1 + 1) * 0.5 * 0.2 = 0.2 from
  // columns 0 and 2. The line above is read after filtering: (1, 2) gets (1.0 + 0.2 + 0.2) * 0.5 *
  // 0.2 = 0.14.
  pixelSizeFilter(r->state, 0, H);
  struct Expect {
    int x, y;
    float value;  // in 0..1
  };
  const Expect expects[] = {
      // Line 1: centre weight 1, neighbours 0.5, scale 0.2; the edge column keeps its value.
      {0, 1, 1.0f},
      {1, 1, 0.2f},
      {2, 1, 0.2f},
      {3, 1, 0.1f},
      {4, 1, 0.0f},
      // Line 2 sees line 1 as already filtered: (0.2 + 0.2 + 0.1) x 0.5 x 0.2 at column 2,
      // where the unfiltered line would give 0.1.
      {1, 2, 0.14f},
      {2, 2, 0.05f},
      {3, 2, 0.03f},
      {4, 2, 0.0f},
  };
  for (const Expect& e : expects) {
    const BMM_Color_64 p = pixel(e.x, e.y);
    // The slack of two 16-bit steps covers truncation, including that of an upper line already
    // stored in the bitmap.
    EXPECT_NEAR(p.r, e.value * 65535.0f, 2.0f) << "pixel " << e.x << "," << e.y;
    EXPECT_EQ(p.a, p.r) << "pixel " << e.x << "," << e.y;
  }
  // The first and last lines are never changed.
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(pixel(x, 0), BMM_Color_64()) << "column " << x;
    EXPECT_EQ(pixel(x, H - 1), BMM_Color_64()) << "column " << x;
  }
  // The scratch is the first worker's 64-bit line: it ends holding the last written line.
  EXPECT_EQ(tr->lineColor64[2], pixel(2, H - 2));
}

TEST_F(PixelSizeFilter, LeavesImagesItCannotOrMustNotFilter) {
  // Heights 1 and 2 have no line between the first and the last, which the filter never changes.
  // Each height 4 case has exactly one reason to do nothing: active fields, the filter switched
  // off, or absent filter lines.
  struct Case {
    const char* name;
    int height;
    int fields;
    int on;
    bool lines;
  };
  const Case cases[] = {
      {"height 2", 2, 0, 1, true},   {"height 1", 1, 0, 1, true},         {"fields", 4, 1, 1, true},
      {"filter off", 4, 0, 0, true}, {"no filter lines", 4, 0, 1, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Bitmap image(sizeInfo(W, c.height));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < W; ++x) set(image, x, y, uint16_t(1000 * (x + 3 * y) + 17));
    const std::vector<BMM_Color_64> before = image.Pixels();
    r->outputBitmap = &image;
    // The height is kept in step with the substituted image, since the two describe the same
    // frame.
    r->rc.height = c.height;
    r->fieldsActive = c.fields;
    r->filterOn = c.on;
    for (int k = 0; k < 3; ++k) r->filterLines[k] = c.lines ? lines[k].data() : nullptr;
    pixelSizeFilter(r->state, 0, c.height);
    EXPECT_EQ(image.Pixels(), before) << "case " << i << " " << c.name;
  }
  // The last case's image was destroyed with its loop pass, so the renderer is pointed back at the
  // fixture's bitmap.
  r->outputBitmap = &bm;
}

TEST_F(PixelOutput, RefreshWindowCoversTheBitmap) {
  // Starts at -1 on every side, so the checks fail if the callback is not called.
  BitmapRect seen{-1, -1, -1, -1};
  bm.onRefresh = [&](const Bitmap&, const BitmapRect& rect) { seen = rect; };
  refreshWindow(r->state);
  EXPECT_EQ(bm.RefreshCount(), 1);
  EXPECT_EQ(seen.left, 0);
  EXPECT_EQ(seen.top, 0);
  // The right side is given as the width, 5, while the bottom is the index of the last line, 3.
  EXPECT_EQ(seen.right, W);
  EXPECT_EQ(seen.bottom, H - 1);
}

}  // namespace
}  // namespace veltra
