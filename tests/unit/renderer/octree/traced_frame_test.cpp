// Whole frames through the octree: a render whose primary rays are traced (render method
// "None") sees what the z-buffer render of the same scene sees, also from a camera that starts
// on the split planes of both octree levels.
#include <gtest/gtest.h>

#include <string>

#include "frame/raytrace_renderer.h"
#include "support/frame_capture.h"
#include "veltra_test/octree_scene.h"

namespace veltra {
namespace {

using test::Frame;
using test::TestJob;
using test::TestScene;

// A room symmetric about x = 0 and y = 0 around the eye (the test view's eye is at world
// (0, 0, 50)), its walls facing in, with boxes of distinct flat colours in its four quadrants.
// The room is as wide as the image (4 : 3), so that no pixel's ray runs exactly into one of its
// corner edges (where the two walls' own inside tests may both just miss).
void BuildRoom(TestScene& scene) {
  const Mesh* room = octree_test::boxMesh(Point3(-60, -45, -150), Point3(60, 45, 110), true);
  scene.AddMesh("Room", *room)->SetMtl(test::FlatMtl(Color(0.2f, 0.2f, 0.2f)));
  delete room;
  for (int q = 0; q < 4; ++q) {
    const float x = (q & 1) ? 21.0f : -21.0f, y = (q & 2) ? 17.0f : -17.0f;
    const Mesh* near =
        octree_test::boxMesh(Point3(x - 7.3f, y - 5.6f, -75), Point3(x + 7.3f, y + 5.6f, -63));
    const Mesh* far = octree_test::boxMesh(Point3(x * 1.6f - 2.7f, y * 0.4f - 3.3f, -120),
                                           Point3(x * 1.6f + 2.7f, y * 0.4f + 3.3f, -108));
    const std::string n = std::to_string(q);
    scene.AddMesh(("Near" + n).c_str(), *near)
        ->SetMtl(test::FlatMtl(Color(0.9f, 0.1f + 0.2f * float(q), 0.1f)));
    scene.AddMesh(("Far" + n).c_str(), *far)
        ->SetMtl(test::FlatMtl(Color(0.1f, 0.2f * float(q), 0.9f)));
    delete near;
    delete far;
  }
}

TEST(TracedFrame, ACameraOnTheSplitPlanesOfASymmetricRoomSeesWhatTheZBufferSees) {
  constexpr int W = 64, H = 48;
  Frame frames[2];
  const int methods[2] = {RENDER_METHOD_SCANLINE, RENDER_METHOD_NONE};
  for (int k = 0; k < 2; ++k) {
    TestScene scene;
    BuildRoom(scene);
    TestJob job(W, H);
    job.renderer.rc.renderMethod = methods[k];
    int result = 0;
    frames[k] = test::RenderFrame(job, scene, 0, &result);
    ASSERT_EQ(result, 1) << "method " << methods[k];
  }
  int differ = 0, boxes = 0;
  std::string first;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const AColor& z = frames[0].at(x, y);
      const AColor& t = frames[1].at(x, y);
      boxes += z.r > 0.5f || z.b > 0.5f;
      if (std::fabs(z.r - t.r) > 1e-3f || std::fabs(z.g - t.g) > 1e-3f ||
          std::fabs(z.b - t.b) > 1e-3f) {
        if (differ++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    }
  EXPECT_GT(boxes, W * H / 20);
  EXPECT_EQ(differ, 0) << "first at " << first;
}

}  // namespace
}  // namespace veltra
