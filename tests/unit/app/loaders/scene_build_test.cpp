/*
 * Tests the helpers that turn scene file values into host values: splitting a matrix into
 * position, rotation and scale, expanding paths, framing a scene and converting frame rates to
 * ticks. The tests share no state apart from the process environment, which the path test changes.
 * Where several answers may be right, they check a property of the result, such as the rebuilt
 * matrix, instead of fixed numbers.
 */
#include "loaders/scene_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "host/builtin/primitives.h"
#include "veltra_test/geom_expect.h"

namespace {

using namespace veltra::app;

TEST(SceneBuild, TransformsSplitIntoPositionRotationAndScaleAndBack) {
  // Turns at or close to 180 degrees are included because a quaternion's w is then near zero,
  // where reading it back from a matrix is most delicate.
  const Quat rotations[] = {Quat(), Quat::FromEulerDegrees(Point3(10, 20, 30)),
                            Quat::FromAngleAxis(3.1f, Point3(1, 1, 0)),
                            Quat::FromAngleAxis(3.14159265f, Point3(0, 0, 1)),
                            Quat::FromAngleAxis(3.14159265f, Point3(1, 0, 0))};
  const Point3 scales[] = {Point3(1, 1, 1), Point3(2, 3, 4), Point3(-1, 2, 2)};
  for (size_t r = 0; r < std::size(rotations); ++r)
    for (size_t s = 0; s < std::size(scales); ++s) {
      // Points are row vectors here, so the left factor acts first: scale, then rotation. The
      // translation is set afterwards so that neither changes it.
      Matrix3 m = ScaleMatrix(scales[s]) * rotations[r].ToMatrix();
      m.SetTrans(Point3(5, -6, 7));
      Point3 pos, scale;
      Quat rot;
      ASSERT_TRUE(DecomposeTransform(m, pos, rot, scale)) << "case " << r << "," << s;
      // The rebuilt matrix is compared, not the parts, because a mirroring scale such as (-1, 2,
      // 2) can be split in more than one way. The order must match the one used for m.
      Matrix3 back = ScaleMatrix(scale) * rot.ToMatrix();
      back.SetTrans(pos);
      veltra::test::ExpectNear(back, m, 1e-5f,
                               "case " + std::to_string(r) + "," + std::to_string(s));
    }
  Point3 pos, scale;
  Quat rot;
  Matrix3 shear;
  // A scale followed by a rotation keeps the rows perpendicular; this entry tilts row 1 towards
  // row 0, so no such split exists.
  shear.m[1][0] = 0.5f;
  EXPECT_FALSE(DecomposeTransform(shear, pos, rot, scale));
  EXPECT_FALSE(DecomposeTransform(Matrix3(false), pos, rot, scale));
}

TEST(SceneBuild, PathsExpandVariablesAndFollowTheSceneFile) {
  setenv("VELTRA_TEST_PEERS", "/data/peers", 1);
  // Cleared so that the ":-" defaults apply whatever the caller's environment holds.
  unsetenv("VELTRA_TEST_NOT_SET");
  // Variables are expanded before the path is joined to the scene's directory: the default "rel"
  // gives "rel/a.obj", which is relative and becomes "/scenes/rel/a.obj", while "/tmp/peers" is
  // absolute and stays. A variable without value or default gives an empty path and its name in
  // unset.
  struct Case {
    const char* path;
    const char* expanded;
    const char* unset;
  } cases[] = {
      {"mesh.obj", "/scenes/mesh.obj", ""},
      {"../x/./mesh.obj", "/x/mesh.obj", ""},
      {"/abs/mesh.obj", "/abs/mesh.obj", ""},
      {"${VELTRA_TEST_PEERS}/a.obj", "/data/peers/a.obj", ""},
      {"${VELTRA_TEST_NOT_SET:-/tmp/peers}/a.obj", "/tmp/peers/a.obj", ""},
      {"${VELTRA_TEST_NOT_SET:-rel}/a.obj", "/scenes/rel/a.obj", ""},
      {"${VELTRA_TEST_NOT_SET}/a.obj", "", "VELTRA_TEST_NOT_SET"},
  };
  for (const Case& c : cases) {
    std::string unset;
    EXPECT_EQ(ExpandPath(c.path, "/scenes", &unset), c.expanded) << c.path;
    EXPECT_EQ(unset, c.unset) << c.path;
  }
}

TEST(SceneBuild, TheFramingViewSeesEveryCornerOfTheScene) {
  Scene scene;
  auto* box = new BoxObject();
  box->length = 100;
  box->width = 10;
  box->height = 40;
  INode* n = NewNode(scene.Root(), "Box", box);
  SetNodeTransform(n, Point3(500, 20, -30), Quat(), Point3(1, 1, 1));
  const Box3 b = SceneBounds(scene, 0);
  ASSERT_FALSE(b.IsEmpty());
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{100, 400}, std::pair{800, 100}}) {
    const ViewParams v = FramingView(scene, 0, w, h, 1.0f);
    // tx is half the image's width at distance 1, and ty follows from the image's shape: 4 * tx
    // for 100 x 400, tx / 8 for 800 x 100.
    const float tx = std::tan(v.fov / 2), ty = tx * float(h) / float(w);
    for (int i = 0; i < 8; ++i) {
      const Point3 c = b[i] * v.affineTM;  // camera space: looking down -z
      // Fatal, since the divisions below need the corner in front of the camera.
      ASSERT_LT(c.z, 0.0f);
      EXPECT_LE(std::fabs(c.x / -c.z), tx) << w << "x" << h << " corner " << i;
      EXPECT_LE(std::fabs(c.y / -c.z), ty) << w << "x" << h << " corner " << i;
    }
  }
  // Both rates come to 4800 ticks a second (30 * 160 and 25 * 192). A rate of 0 gives the same
  // result as 30.
  EXPECT_EQ(TicksPerFrame(30), 160);
  EXPECT_EQ(TicksPerFrame(25), 192);
  EXPECT_EQ(TicksPerFrame(0), 160);
}

}  // namespace
