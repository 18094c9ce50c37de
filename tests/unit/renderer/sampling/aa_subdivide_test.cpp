// The adaptive subdivision of a pixel's sample grid on its own: which samples it traces and in
// which order, when it refines (threshold, edge enhancement), what colour it answers, and the
// object-motion-blur time indices of the grid's cells.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "sampling/subdivide.h"
#include "state/random15.h"

namespace veltra {
namespace {

// A tracer whose samples have the colour of a function of the cell; it records every call.
class ScriptedTracer : public SampleTracer {
 public:
  explicit ScriptedTracer(std::function<AColor(int, int)> colour) : colour_(std::move(colour)) {}
  void trace(SampleGrid& grid, int c, int r) override {
    calls.emplace_back(c, r);
    grid.at(c, r).colour = colour_(c, r);
  }
  std::vector<std::pair<int, int>> calls;

 private:
  std::function<AColor(int, int)> colour_;
};

SubdivideSettings Settings(int K, bool gbuffer, bool edgeEnhancement, float threshold = 0.1f) {
  SubdivideSettings s;
  s.K = K;
  s.centre = (K - 1) / 2;
  s.threshold = threshold;
  s.gbufferTop = gbuffer;
  s.forcedSpans = edgeEnhancement ? edgeEnhancementSpans(K) : 0u;
  return s;
}

AColor SubdivideTop(SampleGrid& grid, const SubdivideSettings& s, ScriptedTracer& tracer) {
  return subdivide(grid, s, tracer, 0, 0, s.K - 1, true);
}

TEST(AaSubdivide, AFlatPixelTracesFourOrFiveSamplesByKAndEdgeEnhancementTracesAllAtEight) {
  const AColor grey(0.3f, 0.3f, 0.3f, 1.0f);
  struct Case {
    int K;
    bool gbuffer, edge;
    size_t samples;
  };
  const Case cases[] = {
      {2, false, false, 4},
      {3, false, false, 5},
      {4, false, false, 4},
      {5, false, false, 5},
      {6, false, false, 4},
      {7, false, false, 5},
      {8, false, false, 4},
      // The G-buffer request always takes the centre sample at the top level (at K = 2 it is
      // the first corner again).
      {2, true, false, 4},
      {4, true, false, 5},
      {8, true, false, 5},
      // Edge enhancement changes nothing below K = 5 and refines K = 8 down to 2 x 2 cells.
      {2, false, true, 4},
      {3, false, true, 5},
      {4, false, true, 4},
      {8, false, true, 64},
  };
  for (const Case& c : cases) {
    SampleGrid grid;
    ScriptedTracer tracer([&](int, int) { return grey; });
    const AColor out = SubdivideTop(grid, Settings(c.K, c.gbuffer, c.edge), tracer);
    EXPECT_EQ(tracer.calls.size(), c.samples)
        << "K " << c.K << " gbuffer " << c.gbuffer << " edge " << c.edge;
    EXPECT_NEAR(out.r, 0.3f, 1e-6f) << "K " << c.K;
    // No sample is ever traced twice.
    std::map<std::pair<int, int>, int> seen;
    for (const auto& p : tracer.calls) EXPECT_EQ(++seen[p], 1) << "K " << c.K;
  }
}

TEST(AaSubdivide, SamplesComeCornersFirstThenTheCentre) {
  struct Case {
    int K;
    bool gbuffer;
    std::vector<std::pair<int, int>> order;
  };
  const Case cases[] = {
      {5, false, {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {2, 2}}},
      // Odd span: four corners only; with the G-buffer the fifth is the centre sample (3, 3).
      {8, false, {{0, 0}, {7, 0}, {0, 7}, {7, 7}}},
      {8, true, {{0, 0}, {7, 0}, {0, 7}, {7, 7}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SampleGrid grid;
    ScriptedTracer tracer([](int, int) { return AColor(0.5f, 0.5f, 0.5f, 1); });
    SubdivideTop(grid, Settings(c.K, c.gbuffer, false), tracer);
    EXPECT_EQ(tracer.calls, c.order) << "K " << c.K << " gbuffer " << c.gbuffer;
  }
}

TEST(AaSubdivide, KTwoIsTheMeanOfItsSamplesWithTheFirstTwiceForTheGBuffer) {
  // Corners far apart (no refinement is possible at K = 2).
  const AColor corners[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}};
  for (bool gbuffer : {false, true}) {
    SampleGrid grid;
    ScriptedTracer tracer([&](int c, int r) { return corners[r * 2 + c]; });
    const AColor out = SubdivideTop(grid, Settings(2, gbuffer, true), tracer);
    const AColor sum = corners[0] + corners[1] + corners[2] + corners[3];
    const AColor expected = gbuffer ? (sum + corners[0]) * 0.2f : sum * 0.25f;
    EXPECT_EQ(tracer.calls.size(), 4u) << gbuffer;
    EXPECT_NEAR(out.r, expected.r, 1e-6f) << gbuffer;
    EXPECT_NEAR(out.g, expected.g, 1e-6f) << gbuffer;
    EXPECT_NEAR(out.b, expected.b, 1e-6f) << gbuffer;
    EXPECT_NEAR(out.a, expected.a, 1e-6f) << gbuffer;
  }
}

TEST(AaSubdivide, ACornerExactlyAtTheThresholdIsNotRefinedAndOneBeyondIs) {
  // K = 8, four corner samples: three black and one at 0.5 in green give the mean 0.125, so the
  // odd corner differs from it by exactly 0.375 (all values exact in binary).
  struct Case {
    float threshold;
    bool refined;
  };
  for (const Case& c : {Case{0.375f, false}, Case{0.37f, true}}) {
    SampleGrid grid;
    ScriptedTracer tracer([](int x, int y) {
      return (x == 7 && y == 7) ? AColor(0, 0.5f, 0, 1) : AColor(0, 0, 0, 1);
    });
    const AColor out = SubdivideTop(grid, Settings(8, false, false, c.threshold), tracer);
    EXPECT_EQ(tracer.calls.size() > 4, c.refined) << "threshold " << c.threshold;
    if (!c.refined) {
      EXPECT_EQ(out.g, 0.125f);
    }
  }
  // Alpha and the red channel of a fifth sample take no part in the test.
  SampleGrid grid;
  ScriptedTracer tracer(
      [](int x, int y) { return AColor(0, 0, 0, x == 0 && y == 0 ? 0.0f : 1.0f); });
  SubdivideTop(grid, Settings(8, false, false, 0.01f), tracer);
  EXPECT_EQ(tracer.calls.size(), 4u);
}

TEST(AaSubdivide, AnEdgeIsRefinedDownToItsSamplesAndWeighedByThem) {
  // A vertical edge after column 2 of a K = 4 grid: the mean of the 16 samples, 3/4 white.
  SampleGrid grid;
  ScriptedTracer tracer(
      [](int c, int) { return c <= 2 ? AColor(1, 1, 1, 1) : AColor(0, 0, 0, 1); });
  const AColor out = SubdivideTop(grid, Settings(4, false, false), tracer);
  EXPECT_EQ(tracer.calls.size(), 16u);
  EXPECT_NEAR(out.r, 0.75f, 1e-6f);
}

TEST(AaSubdivide, TimeIndicesRunPerCopyWrapAndSurviveTheShuffle) {
  struct Case {
    int K, n, m;
    std::vector<int> counts;  // cells per copy index
  };
  // n = m = 10, K = 8: runs of six (60 cells) and cells 60..63 take index 0 again.
  std::vector<int> eight(10, 6);
  eight[0] = 10;
  const Case cases[] = {
      {8, 10, 10, eight},
      // K = 2: no whole run per copy, every cell takes the next index from 1.
      {2, 10, 10, {0, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SampleGrid grid;
    uint32_t rng = 12345;
    assignTimeIndices(grid, c.K, c.n, c.m, rng);
    std::vector<int> counts(size_t(c.n), 0);
    for (int r = 0; r < c.K; ++r)
      for (int x = 0; x < c.K; ++x) {
        const int t = grid.at(x, r).timeIndex;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, c.n);
        ++counts[size_t(t)];
      }
    EXPECT_EQ(counts, c.counts) << "K " << c.K;
  }

  // m = 3 drawn indices with n = 10 and K = 4: runs of five; cell 15 takes the first drawn index
  // again, so the first drawn index occurs six times (unless two draws agree).
  SampleGrid grid;
  uint32_t rng = 777;
  uint32_t replay = rng;
  int drawn[3];
  for (int& d : drawn) d = int(float(nextRandom15(replay)) * RANDOM15_SCALE * 9.5f);
  assignTimeIndices(grid, 4, 10, 3, rng);
  std::map<int, int> counts;
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) ++counts[grid.at(x, r).timeIndex];
  std::map<int, int> expected;
  expected[drawn[0]] += 6;
  expected[drawn[1]] += 5;
  expected[drawn[2]] += 5;
  EXPECT_EQ(counts, expected);
}

TEST(AaMasks, SamplesAreVisitedRowByRowInTheMaskLayout) {
  uint32_t m[2] = {0, 0};
  const std::vector<std::pair<int, int>> cells = {{7, 0}, {0, 1}, {3, 3}, {1, 4}, {6, 7}};
  for (auto [c, r] : cells) maskSet(m, c, r);
  // Row r in byte 3 - r % 4 of word r / 4, column c as bit 7 - c.
  EXPECT_EQ(m[0], (1u << 24) | (1u << 23) | (1u << 4));
  EXPECT_EQ(m[1], (1u << 30) | (1u << 1));
  std::vector<std::pair<int, int>> seen;
  forEachSample(m, [&](int c, int r) { seen.emplace_back(c, r); });
  EXPECT_EQ(seen, cells);
  EXPECT_EQ(maskCount(m), 5);
}

}  // namespace
}  // namespace veltra
