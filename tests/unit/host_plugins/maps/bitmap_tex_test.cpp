/*
 * Checks a bitmap map against small PNG files that each test writes itself: finding the file,
 * looking up texels, tiling, filtering, environment and screen mapping, reloading and bump. A test
 * makes its directory with TestDir, fills it with WriteImage, gets a map from MapOf and evaluates
 * it in a TestShadeContext. TexelUV aims at the centre of a texel and Texel gives the colour
 * expected there. The file is loaded by LoadMapFiles or, without that call, by the first lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "host/builtin/maps.h"
#include "host/image_io.h"
#include "veltra_test/shade_context.h"

namespace {

namespace fs = std::filesystem;
using veltra::test::ExpectColorNear;
using veltra::test::TestShadeContext;

// Collects the names a map reports.
struct Names : NameEnumCallback {
  // The text is copied, so the names stay valid after the enumeration ends.
  void RecordName(const char* n) override { names.emplace_back(n); }
  std::vector<std::string> names;
};

// A fresh directory for the test's image files.
fs::path TestDir(const std::string& name) {
  fs::path d = fs::path(::testing::TempDir()) / ("veltra_bitmap_" + name);
  // Emptied first, so that files from an earlier run cannot satisfy a search. Each test needs a
  // name of its own for the same reason.
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Writes a 16-bit PNG of w x h pixels given top line first, RGBA in 0..1.
void WriteImage(const fs::path& path, int w, int h, const std::vector<AColor>& px) {
  BitmapInfo bi;
  bi.width = w, bi.height = h;
  Bitmap bm(bi);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const AColor& c = px[size_t(y * w + x)];
      // Adding 0.5 rounds to the nearest step: 0.5 becomes 32768. Values must stay within 0 to 1,
      // since anything above does not fit in 16 bits.
      BMM_Color_64 p(uint16_t(c.r * 65535.0f + 0.5f), uint16_t(c.g * 65535.0f + 0.5f),
                     uint16_t(c.b * 65535.0f + 0.5f), uint16_t(c.a * 65535.0f + 0.5f));
      bm.PutPixels(x, y, 1, &p);
    }
  std::string error;
  // The ASSERT leaves only this helper; the calling test carries on with its own checks.
  ASSERT_TRUE(WritePNG(bm, path.string(), PngDepth::Bits16, &error)) << error;
}

// Four columns (red, green, blue, white) over two lines; the bottom line at half brightness.
const std::vector<AColor> kImage = {
    {1, 0, 0, 1},    {0, 1, 0, 1},    {0, 0, 1, 1},    {1, 1, 1, 1},
    {0.5f, 0, 0, 1}, {0, 0.5f, 0, 1}, {0, 0, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1},
};
Color Texel(int x, int y) { return Color(kImage[size_t(y * 4 + x)]); }
// The texture coordinates of the centre of texel (x, y), line 0 at the top.
Point3 TexelUV(int x, int y) { return Point3((x + 0.5f) / 4.0f, 1.0f - (y + 0.5f) / 2.0f, 0); }

// Filtering is off so that a lookup returns one exact texel, and the test's directory is the only
// search path set.
std::unique_ptr<BitmapTex> MapOf(const fs::path& dir, const std::string& name) {
  auto m = std::make_unique<BitmapTex>();
  m->fileName = name;
  m->searchPaths = {dir.string()};
  m->filtering = false;
  return m;
}

TEST(BitmapTex, AMissingFileIsReportedAsWrittenAndShowsMagenta) {
  BitmapTex m;
  m.fileName = "maps\\wood.png";
  Names missing, all;
  // These flags ask only for files that cannot be found, while 0 in the call below asks for all
  // names. Both must give the name as it was typed, backslash included.
  m.EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY | FILE_ENUM_1STSUB_MISSING);
  EXPECT_EQ(missing.names, std::vector<std::string>{"maps\\wood.png"});
  m.EnumAuxFiles(all, 0);
  EXPECT_EQ(all.names, std::vector<std::string>{"maps\\wood.png"});
  // The call returns 1 even though the file is missing; the failure shows in the colour and in
  // LoadError.
  EXPECT_EQ(m.LoadMapFiles(0), 1);
  TestShadeContext sc;
  EXPECT_EQ(m.EvalColor(sc), MISSING_MAP_COLOR);
  EXPECT_NE(m.LoadError().find("maps\\wood.png"), std::string::npos) << m.LoadError();
  // A map without a file shows nothing and reports nothing.
  BitmapTex none;
  Names n;
  none.EnumAuxFiles(n, FILE_ENUM_MISSING_ONLY);
  EXPECT_TRUE(n.names.empty());
  EXPECT_EQ(none.EvalColor(sc), AColor(0, 0, 0, 0));
}

TEST(BitmapTex, AnUnreadableFileCountsAsMissing) {
  fs::path dir = TestDir("unreadable");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // map looks for it.
  std::ofstream(dir / "broken.png") << "not an image";
  auto m = MapOf(dir, "broken.png");
  Names missing;
  m->EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY | FILE_ENUM_1STSUB_MISSING);
  EXPECT_EQ(missing.names, std::vector<std::string>{"broken.png"});
  TestShadeContext sc;
  EXPECT_EQ(m->EvalColor(sc), MISSING_MAP_COLOR);
  EXPECT_FALSE(m->LoadError().empty());
}

TEST(BitmapTex, APresentFileLoadsAndLooksUpItsTexels) {
  fs::path dir = TestDir("present");
  WriteImage(dir / "tex.png", 4, 2, kImage);
  // Found through the search path, also under a name written on another system.
  for (const char* name : {"tex.png", "C:\\scenes\\maps\\tex.png"}) {
    // For the second name only the last part, tex.png, exists in the search path, so the foreign
    // directories in front of it must be dropped.
    auto m = MapOf(dir, name);
    Names missing;
    m->EnumAuxFiles(missing, FILE_ENUM_MISSING_ONLY | FILE_ENUM_1STSUB_MISSING);
    EXPECT_TRUE(missing.names.empty()) << name;
    m->LoadMapFiles(0);
    ASSERT_TRUE(m->Loaded()) << name << ": " << m->LoadError();
    EXPECT_EQ(fs::path(m->resolvedPath), dir / "tex.png");
    EXPECT_EQ(m->Width(), 4);
    EXPECT_EQ(m->Height(), 2);
    TestShadeContext sc;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        sc.uvw[0] = TexelUV(x, y);
        ExpectColorNear(
            Color(m->EvalColor(sc)), Texel(x, y), 1e-4f,
            std::string(name) + " texel " + std::to_string(x) + "," + std::to_string(y));
      }
  }
}

TEST(BitmapTex, TilingOffsetAndChannel) {
  fs::path dir = TestDir("tiling");
  WriteImage(dir / "tex.png", 4, 2, kImage);
  // Each uv is worked back from the texel it should hit. For the doubled tiling, the centre of
  // column 2 is 0.625; half of it plus 0.5 is 0.8125, which times 2 is 1.625 and wraps to 0.625
  // again. For the offset, 0.875 - 0.25 = 0.625, and the map adds the 0.25 back.
  struct Case {
    const char* what;
    float uTile, uOffset;
    bool tile;
    int channel;
    Point3 uv;
    AColor expected;
  } cases[] = {
      {"repeats",
       1,
       0,
       true,
       0,
       {TexelUV(1, 0).x + 3, TexelUV(1, 0).y - 2, 0},
       AColor(Texel(1, 0))},
      {"tiled twice",
       2,
       0,
       true,
       0,
       {TexelUV(2, 1).x / 2 + 0.5f, TexelUV(2, 1).y, 0},
       AColor(Texel(2, 1))},
      {"offset",
       1,
       0.25f,
       true,
       0,
       {TexelUV(3, 0).x - 0.25f, TexelUV(3, 0).y, 0},
       AColor(Texel(3, 0))},
      {"outside without tiling", 1, 0, false, 0, {1.5f, 0.5f, 0}, AColor(0, 0, 0, 0)},
      {"second channel", 1, 0, true, 1, {TexelUV(0, 1).x, TexelUV(0, 1).y, 0}, AColor(Texel(0, 1))},
  };
  for (const Case& c : cases) {
    auto m = MapOf(dir, "tex.png");
    m->uv.uTiling = c.uTile, m->uv.uOffset = c.uOffset, m->tile = c.tile, m->uv.channel = c.channel;
    TestShadeContext sc;
    sc.uvw[c.channel] = c.uv;
    // The other channel gets coordinates of its own. In the last case a map that read channel 0
    // would find the blue texel of the top line instead of the dark red one.
    sc.uvw[1 - c.channel] = Point3(0.6f, 0.6f, 0);
    AColor got = m->EvalColor(sc);
    ExpectColorNear(Color(got), Color(c.expected), 1e-4f, c.what);
    // Alpha is checked separately, because outside an untiled image the map must be transparent,
    // not just black.
    EXPECT_NEAR(got.a, c.expected.a, 1e-4f) << c.what;
    EXPECT_EQ(m->Requirements(0), c.channel ? MTLREQ_UV2 : MTLREQ_UV) << c.what;
  }
}

TEST(BitmapTex, FilteringAveragesTheFootprintAndAlphaIsPremultiplied) {
  fs::path dir = TestDir("filter");
  WriteImage(dir / "tex.png", 4, 2, kImage);
  auto m = MapOf(dir, "tex.png");
  m->filtering = true;
  TestShadeContext sc;
  sc.uvw[0] = TexelUV(0, 0);
  // A footprint of 0.01 is far smaller than a texel, which is 0.25 wide and 0.5 high, so nothing
  // from the neighbours mixes in.
  sc.duvw[0] = Point3(0.01f, 0.01f, 0);
  ExpectColorNear(Color(m->EvalColor(sc)), Texel(0, 0), 1e-4f, "a small footprint");
  sc.duvw[0] = Point3(8, 8, 0);
  Color mean;
  // Eight texels of equal weight: red, for example, is (1 + 1 + 0.5 + 0.5) / 8 = 0.375.
  for (const AColor& c : kImage) mean += Color(c) * (1.0f / 8.0f);
  ExpectColorNear(Color(m->EvalColor(sc)), mean, 1e-3f, "a footprint over the whole image");
  sc.filterMaps = 0;
  ExpectColorNear(Color(m->EvalColor(sc)), Texel(0, 0), 1e-4f, "the context turns filtering off");

  WriteImage(dir / "alpha.png", 1, 1, {AColor(1, 0.5f, 0, 0.5f)});
  auto a = MapOf(dir, "alpha.png");
  // With a single texel the coordinates do not matter. The colours come back multiplied by alpha:
  // 1 * 0.5 and 0.5 * 0.5.
  AColor c = a->EvalColor(sc);
  EXPECT_NEAR(c.r, 0.5f, 1e-3f);
  EXPECT_NEAR(c.g, 0.25f, 1e-3f);
  EXPECT_NEAR(c.a, 0.5f, 1e-3f);
}

TEST(BitmapTex, EnvironmentMappingThroughTheContextsLookup) {
  fs::path dir = TestDir("environ");
  WriteImage(dir / "sky.png", 4, 2, kImage);
  auto m = MapOf(dir, "sky.png");
  m->uv.coords = MapCoords::Spherical;
  // Spherical coordinates come from the view direction, so the map asks for no texture coordinates
  // from the surface.
  EXPECT_EQ(m->Requirements(0), 0u);
  // Azimuth 45 degrees from +y towards +x, elevation 45 degrees: column 2 of the top line.
  const Point3 world(0.5f, 0.5f, std::sqrt(0.5f));
  TestShadeContext sc;
  // The azimuth gives u = 0.5 + 45 / 360 = 0.625 and the elevation v = 0.5 + 45 / 180 = 0.75, the
  // centre of that texel.
  ExpectColorNear(Color(sc.EvalEnvironMap(m.get(), world)), Texel(2, 0), 1e-4f, "world = camera");
  EXPECT_EQ(sc.view, Point3(0, 0, -1)) << "the lookup restores the view";
  // The lookup is in world space, whatever the camera's orientation.
  sc.camToWorld = RotateXMatrix(std::numbers::pi_v<float> / 2);
  // The same world direction expressed in the turned camera's space; the lookup must undo this
  // turn to reach the same texel.
  Point3 cam = VectorTransform(Inverse(sc.camToWorld), world);
  ExpectColorNear(Color(sc.EvalEnvironMap(m.get(), cam)), Texel(2, 0), 1e-4f, "turned camera");
  // Azimuth -135 degrees, 45 degrees down: column 0 of the bottom line.
  sc.camToWorld = Matrix3();
  // Here u = 0.5 - 135 / 360 = 0.125 and v = 0.5 - 45 / 180 = 0.25. The camera was set back to the
  // identity first, so the direction is again a world direction.
  ExpectColorNear(Color(sc.EvalEnvironMap(m.get(), Point3(-0.5f, -0.5f, -std::sqrt(0.5f)))),
                  Texel(0, 1), 1e-4f, "below, behind");
  // Screen mapping reads the screen position.
  m->uv.coords = MapCoords::Screen;
  sc.screenUV = Point2(TexelUV(3, 1).x, TexelUV(3, 1).y);
  ExpectColorNear(Color(m->EvalColor(sc)), Texel(3, 1), 1e-4f, "screen");
}

TEST(BitmapTex, ReloadsWhenTheFileNameChanges) {
  fs::path dir = TestDir("reload");
  WriteImage(dir / "a.png", 1, 1, {AColor(1, 0, 0, 1)});
  WriteImage(dir / "b.png", 1, 1, {AColor(0, 0, 1, 1)});
  auto m = MapOf(dir, "a.png");
  TestShadeContext sc;
  ExpectColorNear(Color(m->EvalColor(sc)), Color(1, 0, 0), 1e-4f, "a");
  m->fileName = "b.png";
  // The first lookup has already loaded a.png; this call has to notice the new name and not keep
  // the old image.
  m->LoadMapFiles(0);
  ExpectColorNear(Color(m->EvalColor(sc)), Color(0, 0, 1), 1e-4f, "b");
}

// The map is not loaded beforehand, so the threads meet at the first load. They share only the
// map: each has its own context and writes its own element of a vector that is already at full
// size.
TEST(BitmapTex, FirstLookupsFromManyThreadsLoadOnce) {
  fs::path dir = TestDir("threads");
  WriteImage(dir / "tex.png", 4, 2, kImage);
  auto m = MapOf(dir, "tex.png");
  std::vector<Color> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      TestShadeContext sc;
      sc.uvw[0] = TexelUV(2, 0);
      got[i] = Color(m->EvalColor(sc));
    });
  // All threads are joined before any result is read.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i)
    ExpectColorNear(got[i], Texel(2, 0), 1e-4f, "thread " + std::to_string(i));
}

TEST(BitmapTex, BumpRisesTowardsTheBrighterSide) {
  fs::path dir = TestDir("bump");
  // Brighter towards +u.
  std::vector<AColor> ramp;
  // Eight columns climb from 0 to 1 in steps of 1/7. With only one line there is no change along
  // v, which is why the y part must stay 0.
  for (int x = 0; x < 8; ++x) ramp.push_back(AColor(x / 7.0f, x / 7.0f, x / 7.0f, 1));
  WriteImage(dir / "ramp.png", 8, 1, ramp);
  auto m = MapOf(dir, "ramp.png");
  TestShadeContext sc;
  sc.uvw[0] = Point3(0.5f, 0.5f, 0);
  Point3 p = m->EvalNormalPerturb(sc);
  EXPECT_LT(p.x, 0.0f) << "the normal leans away from the rise";
  EXPECT_NEAR(p.y, 0.0f, 1e-6f);
}

}  // namespace
