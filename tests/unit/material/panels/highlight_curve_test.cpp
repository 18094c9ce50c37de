// The Basic page's highlight curve, read from the owner-drawn area's pixels; the curves of Phong,
// Blinn and Metal at a few shininess values are also written as PNG contact sheets
// (build/highlight_curves/, copied into docs/images/).
#include "panels/highlight_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "host/image_io.h"
#include "shading/shader.h"
#include "support/panel_fixture.h"

namespace veltra::material::test {
namespace {

TEST(HighlightCurve, BarsRiseByTheModelsValueMirroredInAWhiteFrame) {
  struct Case {
    int shading;
    float shininess, strength;
  };
  const Case cases[] = {{SHADE_PHONG, 0.4f, 0.5f},  {SHADE_BLINN, 0.1f, 0.3f},
                        {SHADE_METAL, 0.3f, 0.25f}, {SHADE_PHONG, 0.0f, 1.0f},
                        {SHADE_METAL, 1.0f, 1.0f},  {SHADE_CONST, 0.7f, 0.8f}};
  for (const Case& c : cases) {
    FramedArea a(nullptr, 1, "Highlight", "", 41, 30);
    DrawHighlightCurve(a, c.shading, c.shininess, c.strength);
    const int w = a.Width(), h = a.Height(), n = (w - 1) / 2;
    const std::string what = std::to_string(c.shading) + " at " + std::to_string(c.shininess);
    const Shader* model = GetShader(c.shading);
    for (int i = 0; i < n; ++i) {
      float v = model->HiliteValue(c.shininess, c.strength, float(i) / float(2 * n));
      if (!(v >= 0.0f)) v = 0.0f;
      v = std::min(v, 2.0f);
      const int expected = std::max(2, (h - 3) - int(std::lround((h - 4) * double(v))));
      // The joining white lines end on the bar top; above it lies the shadow (crossed by
      // the lines towards higher neighbours), below it the face colour down to 2 pixels above
      // the bottom edge (crossed by the lines towards lower neighbours).
      for (int x : {n + i, n - i}) {
        if (x == 0 || x == w - 1) continue;  // the frame
        EXPECT_EQ(a.Pixel(x, expected), CURVE_WHITE) << what << " column " << x;
        for (int y = 2; y < expected; ++y) {
          const uint32_t p = a.Pixel(x, y);
          EXPECT_TRUE(p == CURVE_BUTTON_SHADOW || p == CURVE_WHITE) << what << " " << x << "," << y;
        }
        for (int y = expected + 1; y <= h - 3; ++y) {
          const uint32_t p = a.Pixel(x, y);
          EXPECT_TRUE(p == CURVE_BUTTON_FACE || p == CURVE_WHITE) << what << " " << x << "," << y;
        }
      }
      if (i == 0 && expected > 2) EXPECT_EQ(a.Pixel(n, expected - 1), CURVE_BUTTON_SHADOW) << what;
    }
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x)
        ASSERT_EQ(a.Pixel(x, y), a.Pixel(w - 1 - x, y)) << what << " mirrored at " << x << "," << y;
    EXPECT_EQ(a.Pixel(0, 5), CURVE_BUTTON_SHADOW);
    EXPECT_EQ(a.Pixel(5, 0), CURVE_BUTTON_SHADOW);
    EXPECT_EQ(a.Pixel(w - 1, 5), CURVE_WHITE);
    EXPECT_EQ(a.Pixel(5, h - 1), CURVE_WHITE);
  }
}

TEST(HighlightCurve, AFullStrengthPhongPeakStopsTwoPixelsBelowTheTop) {
  FramedArea a(nullptr, 1, "Highlight", "", 41, 30);
  DrawHighlightCurve(a, SHADE_PHONG, 0.5f, 1.0f);
  EXPECT_EQ(a.Pixel(20, 2), CURVE_WHITE);
  EXPECT_EQ(a.Pixel(20, 3), CURVE_BUTTON_FACE);
  EXPECT_EQ(a.Pixel(20, 1), CURVE_BUTTON_FACE);  // the margin above the limit is not drawn
}

// Writes the curves of one shading at several shininess values side by side, 3 times enlarged.
void WriteSheet(RaytraceMtl& mtl, RaytraceMtlPanel& panel, int shading, const char* name) {
  const float shininess[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  constexpr int kScale = 3, kGap = 4;
  const int cw = HIGHLIGHT_WIDTH, ch = HIGHLIGHT_HEIGHT;
  const int n = int(std::size(shininess));
  BitmapInfo bi;
  bi.width = (n * cw + (n + 1) * kGap) * kScale;
  bi.height = (ch + 2 * kGap) * kScale;
  Bitmap bm(bi);
  bm.Fill(BMM_Color_64{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  for (int k = 0; k < n; ++k) {
    mtl.SetShading(shading);
    mtl.SetShininess(shininess[k], 0);
    mtl.SetShinStr(0.6f, 0);
    FramedArea* a = panel.HighlightArea();
    ASSERT_NE(a, nullptr);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const uint32_t p = a->Pixel(x, y);
        const BMM_Color_64 c{uint16_t(((p >> 16) & 0xFF) * 257), uint16_t(((p >> 8) & 0xFF) * 257),
                             uint16_t((p & 0xFF) * 257), 0xFFFF};
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            bm.PutPixels(((kGap + k * (cw + kGap)) + x) * kScale + dx, (kGap + y) * kScale + dy, 1,
                         &c);
      }
  }
  const std::filesystem::path dir = std::filesystem::path(VELTRA_BINARY_DIR) / "highlight_curves";
  std::filesystem::create_directories(dir);
  std::string error;
  EXPECT_TRUE(WritePNG(bm, (dir / name).string(), PngDepth::Bits8, &error, false)) << error;
}

TEST_F(PanelTest, TheCurvesOfPhongBlinnAndMetalAsPictures) {
  Open();
  WriteSheet(*mtl, *panel, SHADE_PHONG, "highlight_phong.png");
  WriteSheet(*mtl, *panel, SHADE_BLINN, "highlight_blinn.png");
  WriteSheet(*mtl, *panel, SHADE_METAL, "highlight_metal.png");
}

}  // namespace
}  // namespace veltra::material::test
