// The z-buffer's depth test and bands, and the coverage buffer's span records and pool, driven
// directly with triangles in the camera space of a small test camera.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "sampling/coverage_buffer_renderer.h"
#include "sampling/first_hit_pass.h"
#include "sampling/zbuffer_renderer.h"
#include "scene/camera_projection.h"
#include "scene/instance.h"
#include "support/frame_capture.h"

namespace veltra {
namespace {

// In radians, since it goes to std::tan; about 57 degrees.
constexpr float FOV = 1.0f;

// A renderer with a camera and the first-hit scratch, without a job.
struct Buffers {
  // Declared first and so destroyed last: the camera and the instances are built with pointers
  // into it.
  RaytraceRenderer r;
  std::unique_ptr<CameraProjection> camera;
  MtlBaseLib lib;
  std::vector<std::unique_ptr<Mesh>> meshes;
  std::vector<std::unique_ptr<Instance>> instances;

  Buffers(int W, int H, int K = 1) {
    r.rc.width = W;
    r.rc.height = H;
    r.rc.antiAliasing = K > 1;
    r.K = K;
    camera = std::make_unique<CameraProjection>(&r.view(), FOV, "test", 0);
    camera->setStandard();
    camera->setupFrame(W, H, 1.0f / std::tan(FOV * 0.5f), 1.0f, 1.0f, 1.0f, K, K > 1);
    r.needsBackground = 1;
    // The bounds are inclusive: an 8 by 6 raster gives 0 to 7 and 0 to 5.
    r.firstHitWindow = RasterWindow{0, W - 1, 0, H - 1};
    allocFirstHitScratch(r.state);
  }
  ~Buffers() {
    // The table holds plain pointers to the instances, so it is emptied before they are deleted.
    r.instanceTable.ZeroCount();
    instances.clear();
    freeFirstHitScratch(r.state);
  }
  // An instance over a camera-space triangle (its face 0).
  Instance* Triangle(Point3 a, Point3 b, Point3 c) {
    meshes.push_back(std::make_unique<Mesh>(test::MakeTriangle(a, b, c)));
    Mesh* m = meshes.back().get();
    m->buildNormals();
    instances.push_back(
        std::make_unique<Instance>(nullptr, &r.view(), &r, lib, int(instances.size())));
    Instance* inst = instances.back().get();
    inst->mesh = m;
    // Taken before the append, so the id equals the instance's index in the table.
    inst->nodeID = r.instanceTable.Count();
    r.instanceTable.Append(inst);
    inst->backFacing.SetSize(1);
    // Needs the mesh to be set. The planes matter because the depth of a hit comes from the face's
    // plane and not from the raster corners.
    computeFacePlanes(inst);
    return inst;
  }
  // The raster triangle of an instance's face 0.
  void Raster(Instance* inst, Point3 out[3]) {
    Point3 cam[3], proj[3];
    inst->mesh->getFaceVerts(0, cam);
    RasterPoint rp[3];
    camera->projectToCamera(cam, proj, 2);
    camera->projectToRaster(proj, rp, 2);
    for (int k = 0; k < 3; ++k) out[k] = Point3(rp[k].x, rp[k].y, rp[k].z);
  }
  void Add(LineRenderer& lr, Instance* inst) {
    Point3 raster[3], cam[3];
    Raster(inst, raster);
    inst->mesh->getFaceVerts(0, cam);
    lr.addTriangle(inst, 0, raster, cam);
  }
};

// A large triangle at depth z covering the whole view (counter-clockwise seen from the eye).
Point3 Corner(int k, float z) {
  // For z = -5, s is 15, giving corners (-15, -15), (15, -15) and (0, 15). At that depth 5 *
  // tan(FOV / 2) is only about 2.7, so the triangle reaches well past the view.
  const float s = -z * 3.0f;
  const Point3 c[3] = {{-s, -s, z}, {s, -s, z}, {0, s, z}};
  return c[k];
}

TEST(ZBuffer, TheNearerHitWinsInAnyOrderAndAnEqualDepthKeepsTheFirst) {
  struct Case {
    float firstZ, secondZ;
    int winner;  // 0 first added, 1 second
  };
  // The eye looks along negative z, so -5 is nearer than -10. The cases are nearer first, nearer
  // second, and a tie, which the first triangle keeps.
  for (const Case& c : {Case{-5, -10, 0}, Case{-10, -5, 1}, Case{-7, -7, 0}}) {
    Buffers b(8, 6);
    ZBufferRenderer zb(b.r.state);
    ASSERT_EQ(zb.init(0, 8, 6, 0, 0, b.camera.get()), 1);
    ASSERT_EQ(zb.firstBand(), 1);
    Instance* first = b.Triangle(Corner(0, c.firstZ), Corner(1, c.firstZ), Corner(2, c.firstZ));
    Instance* second = b.Triangle(Corner(0, c.secondZ), Corner(1, c.secondZ), Corner(2, c.secondZ));
    b.Add(zb, first);
    b.Add(zb, second);
    Instance* expected = c.winner == 0 ? first : second;
    const float z = c.winner == 0 ? c.firstZ : c.secondZ;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(zb.instanceAt(x, y), expected)
            << c.firstZ << "/" << c.secondZ << " at " << x << "," << y;
        ASSERT_NEAR(zb.zbufDepthAt(x, y), z, 1e-4f) << x << "," << y;
      }
  }
}

TEST(ZBuffer, HitsAtOrBehindTheEyeLeaveThePixelUnchanged) {
  // The raster triangle covers the whole view; the face's plane decides the depth.
  const Point3 raster[3] = {{-10, -10, -1}, {30, -10, -1}, {-10, 30, -1}};
  struct Case {
    const char* what;
    Point3 a, b, c;  // the face (its plane)
    bool taken;
  };
  // In the last case the plane contains the eye, so a ray that does not lie in the plane meets it
  // at distance zero, which does not count as a hit.
  const Case cases[] = {
      {"in front", {-1, -1, -5}, {1, -1, -5}, {0, 1, -5}, true},
      {"behind the eye", {-1, -1, 5}, {1, -1, 5}, {0, 1, 5}, false},
      {"plane through the eye", {0, 0, 0}, {1, 0, -1}, {0, 1, -1}, false},
  };
  for (const Case& c : cases) {
    Buffers b(8, 6);
    ZBufferRenderer zb(b.r.state);
    ASSERT_EQ(zb.init(0, 8, 6, 0, 0, b.camera.get()), 1);
    ASSERT_EQ(zb.firstBand(), 1);
    Instance* inst = b.Triangle(c.a, c.b, c.c);
    const Point3 cam[3] = {c.a, c.b, c.c};
    zb.addTriangle(inst, 0, raster, cam);
    int taken = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) taken += zb.instanceAt(x, y) != nullptr;
    // All 8 * 6 = 48 pixels or none, because the raster triangle is the same in the three cases
    // and the plane alone decides.
    EXPECT_EQ(taken, c.taken ? 48 : 0) << c.what;
    if (!c.taken) {
      // The band has not been finished, so an untouched pixel still holds the empty mark and not
      // the far depth.
      EXPECT_EQ(zb.zbufDepthAt(3, 3), ZBUF_EMPTY) << c.what;
    }
  }
}

TEST(ZBuffer, TrianglesPartlyOrWhollyOutsideTheRasterAreClipped) {
  struct Case {
    const char* what;
    Point3 raster[3];
    int pixels;
  };
  // Coordinates such as -1e20 do not fit an int, so they have to be clipped before any conversion
  // to pixel numbers.
  const Case cases[] = {
      // Its right edge is the line x = 4: the columns 0..3 of every line, the rest far outside.
      {"partly outside", {{4, -1e5f, -1}, {4, 1e5f, -1}, {-1e6f, 0, -1}}, 24},
      {"wholly outside", {{20, 1, -1}, {30, 1, -1}, {25, 5, -1}}, 0},
      {"far outside", {{-1e20f, -1e20f, -1}, {-1e19f, -1e20f, -1}, {-1e19f, -1e19f, -1}}, 0},
  };
  for (const Case& c : cases) {
    Buffers b(8, 6);
    ZBufferRenderer zb(b.r.state);
    ASSERT_EQ(zb.init(0, 8, 6, 0, 0, b.camera.get()), 1);
    ASSERT_EQ(zb.firstBand(), 1);
    // This face lies in front of the eye, so no pixel is lost to the depth test and the count
    // depends on clipping alone. The raster corners passed below are deliberately not its
    // projection.
    Instance* inst = b.Triangle(Corner(0, -5), Corner(1, -5), Corner(2, -5));
    Point3 cam[3];
    inst->mesh->getFaceVerts(0, cam);
    zb.addTriangle(inst, 0, c.raster, cam);
    int taken = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) taken += zb.instanceAt(x, y) != nullptr;
    // The partly outside triangle takes 4 columns on 6 lines, which makes 24.
    EXPECT_EQ(taken, c.pixels) << c.what;
  }
}

TEST(ZBuffer, BandsFollowZbufLinesAndEmptyDepthsBecomeFarAfterTheBand) {
  struct Case {
    int zbufLines, wholeFrame;
    std::vector<std::pair<int, int>> bands;
  };
  // Eight lines in bands of 3 leave a short last band, 6 to 7. A limit above the height, or the
  // whole-frame flag, gives a single band.
  const Case cases[] = {
      {3, 0, {{0, 2}, {3, 5}, {6, 7}}},
      {1, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
      {100, 0, {{0, 7}}},
      {3, 1, {{0, 7}}},
  };
  for (const Case& c : cases) {
    Buffers b(4, 8);
    b.r.rc.zbufLines = c.zbufLines;
    b.r.rc.usedZbufMemory = 0;
    ZBufferRenderer zb(b.r.state);
    ASSERT_EQ(zb.init(0, 4, 8, 0, c.wholeFrame, b.camera.get()), 1);
    // A single band for the whole frame has one line more than the height, 9 for 8. Otherwise the
    // count is zbufLines itself, so 3 stays 3.
    const int lines = (c.wholeFrame || c.zbufLines > 8) ? 9 : c.zbufLines;
    EXPECT_EQ(zb.bandLineCount(), lines);
    // For this width of 4 a line counts 60, so 3 lines make 180 and 9 lines make 540.
    EXPECT_EQ(b.r.rc.usedZbufMemory, lines * (12 * 4 + 12));
    std::vector<std::pair<int, int>> seen;
    ASSERT_EQ(zb.firstBand(), 1);
    for (;;) {
      int first = 0, last = 0;
      zb.bandRange(first, last);
      seen.emplace_back(first, last);
      if (last >= 7 || seen.size() > 20) break;
      ASSERT_EQ(zb.nextBand(), 1);
    }
    EXPECT_EQ(seen, c.bands) << "zbufLines " << c.zbufLines;
    zb.finishBand();
    EXPECT_EQ(zb.zbufDepthAt(0, seen.back().first), FAR_DEPTH);
    // Columns -1 and 4 lie just outside 0 to 3, and reading them gives the far depth instead of a
    // neighbouring pixel.
    EXPECT_EQ(zb.zbufDepthAt(-1, 0), FAR_DEPTH);
    EXPECT_EQ(zb.zbufDepthAt(4, 0), FAR_DEPTH);
  }

  // Without lines per band there is no z-buffer.
  Buffers b(4, 8);
  b.r.rc.zbufLines = 0;
  ZBufferRenderer zb(b.r.state);
  EXPECT_EQ(zb.init(0, 4, 8, 0, 0, b.camera.get()), 0);
}

TEST(CoverageBuffer, RecordsTheSpansOfEveryPixelLineInPoolBlocks) {
  constexpr int K = 4, W = 6, H = 5;
  Buffers b(W, H, K);
  CoverageBufferRenderer cb(b.r.state);
  ASSERT_EQ(cb.init(0, W, H, K, 0, b.camera.get()), 1);
  // With K = 4 the 6 by 5 raster becomes 24 by 20, with 16 samples to a pixel.
  EXPECT_EQ(cb.superWidth, K * W);
  EXPECT_EQ(cb.superHeight, K * H);
  EXPECT_EQ(cb.sampleCount, K * K);
  EXPECT_EQ(cb.centreSample, 1);
  EXPECT_EQ(cb.gridMask[0], 0xF0F0F0F0u);
  ASSERT_EQ(cb.firstBand(), 1);

  // One triangle on the supersampled raster: each pixel line's record holds the spans the scan
  // conversion gives for its K supersampled lines.
  Instance* inst = b.Triangle(Point3(-1, -1, -5), Point3(1, -1, -5), Point3(0, 1, -5));
  const Point3 raster[3] = {{1.2f, 2.7f, -5}, {21.3f, 6.1f, -5}, {7.4f, 17.8f, -5}};
  const Point3 cam[3] = {{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}};
  cb.addTriangle(inst, 0, raster, cam);
  // Lines that the scan conversion does not report keep their default span, which has to read as
  // empty for the check below.
  std::vector<CoverageSpan> expected(size_t(K * H));
  const RasterPoint tri[3] = {
      {raster[0].x, raster[0].y, 0}, {raster[1].x, raster[1].y, 0}, {raster[2].x, raster[2].y, 0}};
  ScanTriangle(tri, 0, K * H - 1, [&](int line, int k0, int k1) {
    expected[size_t(line)] = {k0, k1};
  });
  for (int line = 0; line < H; ++line) {
    const TriangleLineList* list = cb.lineList(line);
    ASSERT_NE(list, nullptr);
    bool covered = false;
    for (int i = 0; i < K; ++i) covered = covered || !expected[size_t(line * K + i)].empty();
    ASSERT_EQ(list->count, covered ? 1u : 0u) << "line " << line;
    if (!covered) continue;
    const TriangleLineRecord* rec = cb.record(list->head);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(cb.recordInstance(*rec), inst);
    EXPECT_EQ(rec->face, 0);
    for (int i = 0; i < K; ++i) {
      EXPECT_EQ(rec->spans[i].first, expected[size_t(line * K + i)].first) << line << "/" << i;
      EXPECT_EQ(rec->spans[i].last, expected[size_t(line * K + i)].last) << line << "/" << i;
    }
  }

  // Many triangles chain further 16 KB blocks; the lists keep every record in order; after a
  // reset the blocks are taken again; their bytes count at release.
  const Point3 small[3] = {{2.0f, 1.0f, -5}, {3.0f, 1.0f, -5}, {2.0f, 2.0f, -5}};
  // Two full blocks and 10 records more, which forces a third block.
  const int n = 2 * int(CoverageBufferRenderer::RECORDS_PER_BLOCK) + 10;
  for (int round = 0; round < 2; ++round) {
    cb.clearBand();
    // The face number serves as a serial number here, so that walking the list can prove the order
    // of adding.
    for (int i = 0; i < n; ++i) cb.addTriangle(inst, i, small, cam);
    const TriangleLineList* list = cb.lineList(0);
    ASSERT_EQ(list->count, uint32_t(n));
    int face = 0;
    for (uint32_t h = list->head; h != TRI_LINE_NONE; h = cb.record(h)->next) {
      ASSERT_EQ(cb.record(h)->face, face++);
    }
    EXPECT_EQ(face, n);
  }
  b.r.rc.usedZbufMemory = 0;
  cb.release();
  // Two rounds still total three blocks. Had clearBand not made the first round's blocks available
  // again, the count would be six.
  EXPECT_EQ(b.r.rc.usedZbufMemory, 3 * int(COVERAGE_POOL_BLOCK));
}

}  // namespace
}  // namespace veltra
