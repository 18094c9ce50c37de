// Ray traversal of the scene octree: box and voxel steps, nearest hits against a brute-force
// search over every triangle, the distance limits, ties, wire frames, self-hits, shadow rays
// through transparent panes, the occluder cache and the host's world intersection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <random>
#include <thread>

#include "octree/shadow_filter.h"
#include "octree/walk_step.h"
#include "scene/render_light.h"
#include "state/renderer_alloc.h"
#include "veltra_test/octree_scene.h"

namespace veltra {
namespace {

using namespace octree_test;

// Half-unit cubes on every other cell of a 4 x 4 x 4 lattice (8 units in front of the eye):
// their faces and the octree's split planes lie on the coordinates axis-parallel rays follow.
Mesh* cubeLattice() {
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        if ((i + j + k) % 2) continue;
        const int base = int(vs.size());
        for (int c = 0; c < 8; ++c)
          vs.push_back(Point3(float(i) + ((c & 1) ? 0.5f : 0), float(j) + ((c & 2) ? 0.5f : 0),
                              -8.0f + float(k) + ((c & 4) ? 0.5f : 0)));
        const int q[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (const auto& f : q) {
          fs.push_back({base + f[0], base + f[1], base + f[2]});
          fs.push_back({base + f[0], base + f[2], base + f[3]});
        }
      }
  return makeMesh(vs, fs);
}

// ------------------------------------------------------------------------------------------
// Box and voxel steps

TEST(RayBox, EntersAndLeavesBoxesIncludingAxisParallelRays) {
  const float box[6] = {0, 0, 0, 1, 1, 1};
  struct Case {
    Point3 p, d;
    int code;  // expected face code (or RAYBOX_MISS)
    float tin, tout;
  } cases[] = {
      {{-1, 0.5f, 0.5f}, {1, 0, 0}, FACE_MIN_X, 1, 2},
      {{2, 0.5f, 0.5f}, {-1, 0, 0}, FACE_MAX_X, 1, 2},
      {{0.5f, 0.5f, 3}, {0, 0, -1}, FACE_MAX_Z, 2, 3},
      {{0.5f, -2, 0.5f}, {0, 1, 0}, FACE_MIN_Y, 2, 3},
      // Parallel to y = 0 and lying on that slab face, or on y = 1: still inside the closed box.
      {{-1, 0, 0.5f}, {1, 0, 0}, FACE_MIN_X, 1, 2},
      {{-1, 1, 0.5f}, {1, 0, 0}, FACE_MIN_X, 1, 2},
      {{-1, 1.0001f, 0.5f}, {1, 0, 0}, RAYBOX_MISS, 0, 0},
      // Origin inside: tin negative.
      {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, FACE_MIN_X, -0.5f, 0.5f},
      // Pointing away, and a box behind the origin.
      {{2, 0.5f, 0.5f}, {1, 0, 0}, RAYBOX_MISS, 0, 0},
      // Equal entry distances on x and y: x (the earlier axis) is the entry face.
      {{-1, -1, 0.5f}, {1, 1, 0}, FACE_MIN_X, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TraceRay ray = OctreeScene::ray(cases[i].p, cases[i].d);
    ray.setup();
    float tin = 0, tout = 0;
    Point3 entry;
    const int code = RayBox(box, ray, 0.01f, tin, tout, entry);
    ASSERT_EQ(code, cases[i].code) << "case " << i;
    if (code == RAYBOX_MISS || i == std::size(cases) - 1) continue;
    EXPECT_NEAR(tin, cases[i].tin, 1e-6f) << "case " << i;
    EXPECT_NEAR(tout, cases[i].tout, 1e-6f) << "case " << i;
    if (tin >= 0) {
      EXPECT_TRUE(Box3(Point3(0, 0, 0), Point3(1, 1, 1)).Contains(entry)) << "case " << i;
    }
  }
}

TEST(RayBox, LanesAnswerBitForBitWhatTheAxisLoopAnswers) {
  // The traversal's lane version against RayBox: the same face code and, on a hit, the same
  // tin, tout and entry point bit for bit. Rays from outside, inside and on faces, edges and
  // corners; along and across the axes; components so small that their reciprocals overflow
  // (0 x inf distances are NaN), signed zeros, and equal entry distances on several axes.
  const float boxes[][6] = {{0, 0, 0, 1, 1, 1}, {-3, -2, -1, -2.5f, 4, -0.5f}, {5, 5, 5, 5, 6, 7}};
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, -1.0f, 0.5f};
  const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 6), axis(0, 2), side(0, 1);
  int hits = 0;
  for (const auto& box : boxes) {
    for (int i = 0; i < 3000; ++i) {
      Point3 p, d(u(rng), u(rng), u(rng));
      for (int a = 0; a < 3; ++a) {
        const float w = box[a + 3] - box[a] + 1.0f;
        p[a] = box[a] + (box[a + 3] - box[a]) * 0.5f + u(rng) * w * 1.5f;
      }
      if (i % 5 >= 1) p[axis(rng)] = box[axis(rng) + 3 * side(rng)];  // a face plane's value
      if (i % 5 == 2) {                                               // a corner
        for (int a = 0; a < 3; ++a) p[a] = box[a + 3 * side(rng)];
      }
      if (i % 3 != 0) {  // towards a point of the box
        for (int a = 0; a < 3; ++a)
          d[a] = box[a] + (box[a + 3] - box[a]) * (0.5f + 0.5f * u(rng)) - p[a];
      }
      if (i % 4 == 1) d[axis(rng)] = specials[pick(rng)];
      if (i % 4 == 2) d[axis(rng)] = specials[pick(rng)], d[axis(rng)] = specials[pick(rng)];
      if (i % 4 == 3)
        d = Point3(side(rng) ? 1.0f : -1.0f, side(rng) ? 1.0f : -1.0f, side(rng) ? 1.0f : -1.0f);
      if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) continue;
      TraceRay ray;
      ray.P = p;
      ray.D = d;
      ray.setup();
      float tin[2] = {7, 7}, tout[2] = {7, 7};
      Point3 entry[2] = {Point3(9, 9, 9), Point3(9, 9, 9)};
      const int plain = RayBox(box, RaySlab(ray), 0.01f, tin[0], tout[0], entry[0]);
      // The general lanes, and for finite rays those of a query whose boxes hold no NaN.
      for (int numeric = 0; numeric < 2; ++numeric) {
        RayLanes rl(ray);
        if (numeric && !rl.finite()) continue;
        rl.numericBoxes = numeric != 0;
        tin[1] = tout[1] = 7;
        entry[1] = Point3(9, 9, 9);
        const int lanes = rayBoxLanes(box, rl, 0.01f, tin[1], tout[1], entry[1]);
        ASSERT_EQ(lanes, plain) << "box " << box[0] << " ray " << i << " numeric " << numeric;
        if (plain == RAYBOX_MISS) continue;
        hits += numeric;
        EXPECT_EQ(bits(tin[1]), bits(tin[0])) << "box " << box[0] << " ray " << i;
        EXPECT_EQ(bits(tout[1]), bits(tout[0])) << "box " << box[0] << " ray " << i;
        for (int a = 0; a < 3; ++a)
          EXPECT_EQ(bits(entry[1][a]), bits(entry[0][a]))
              << "box " << box[0] << " ray " << i << " axis " << a;
      }
    }
  }
  EXPECT_GT(hits, 1500);  // finite rays that hit, so that the fast path is exercised

  // Boxes open along an axis and directions with an infinite component (its reciprocal is 0,
  // and 0 x inf is NaN): only rays finite in every field take the fast path.
  const float open[][6] = {{-INFINITY, 0, 0, 1, 1, 1}, {0, 0, 0, 1, INFINITY, 1}};
  const Point3 dirs[] = {{-INFINITY, 1e-3f, 0.5f}, {INFINITY, 1e-3f, 0.5f}, {1e-3f, INFINITY, 0.5f},
                         {1e-3f, -INFINITY, 0.5f}, {1e-3f, 1e-3f, 1},       {-1, 0.5f, 0.25f}};
  int entered = 0;
  for (const auto& box : open)
    for (const Point3& d : dirs) {
      TraceRay ray;
      ray.P = Point3(0.5f, 0.5f, -2);
      ray.D = d;
      ray.setup();
      float tin[2] = {7, 7}, tout[2] = {7, 7};
      Point3 entry[2];
      const int plain = RayBox(box, RaySlab(ray), 0.01f, tin[0], tout[0], entry[0]);
      RayLanes rl(ray);
      rl.numericBoxes = rl.finite();
      if (plain != RAYBOX_MISS) ++entered;
      ASSERT_EQ(rayBoxLanes(box, rl, 0.01f, tin[1], tout[1], entry[1]), plain)
          << "box " << box[0] << " dir " << d.x << " " << d.y;
      if (plain != RAYBOX_MISS) {
        EXPECT_EQ(bits(tin[1]), bits(tin[0]));
        EXPECT_EQ(bits(tout[1]), bits(tout[0]));
      }
    }
  EXPECT_GE(entered, 4);
}

TEST(VoxelExit, StepsOutOfTheVoxelAlongTheExitAxis) {
  const float box[6] = {0, 0, 0, 1, 1, 1};
  struct Case {
    Point3 p, d;
    int code;
    Point3 exit;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, FACE_MAX_X, {1.1f, 0.5f, 0.5f}},
      {{0.5f, 0.5f, 0.5f}, {0, -1, 0}, FACE_MIN_Y, {0.5f, -0.1f, 0.5f}},
      {{0.5f, 0.5f, 0.5f}, {0, 0, -1}, FACE_MIN_Z, {0.5f, 0.5f, -0.1f}},
      // A tie between x and y exits through x.
      {{0.5f, 0.5f, 0.5f}, {1, 1, 0}, FACE_MAX_X, {1.1f, 1.0f, 0.5f}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TraceRay ray = OctreeScene::ray(cases[i].p, cases[i].d);
    ray.setup();
    Point3 exit;
    float t;
    EXPECT_EQ(VoxelExit(box, ray, 0.1f, exit, t), cases[i].code) << "case " << i;
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(exit[a], cases[i].exit[a], 1e-5f) << "case " << i << " axis " << a;
  }
}

TEST(WalkSteps, FaceNeighboursAndLanesVisitTheLeavesLocateFromVisits) {
  // The traversal's steps (face neighbours, lanes) against the plain steps (VoxelExit, keepAhead,
  // LocateFrom): the same leaves in the same order, for rays from outside and inside, some along
  // the axes and some on the centre planes.
  struct Case {
    const char* name;
    std::function<Mesh*()> make;
    int perVoxel;
  } cases[] = {
      {"sphere", [] { return sphereMesh(Point3(0, 0, -10), 2, 48, 24); }, 20},
      {"teapot", [] { return teapotLikeMesh(Point3(0, -1, -10), 2, 48); }, 4},
      {"room", [] { return boxMesh(Point3(-50, -50, -200), Point3(50, 50, 0), true); }, 1},
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const Case& c : cases) {
    OctreeScene s;
    s.r->rc.trianglesPerVoxel = c.perVoxel;
    Instance* inst = s.add(c.make(), c.name);
    ASSERT_EQ(s.build(), 1) << c.name;
    const ObjectOctree* oo = inst->objectOctree;
    const Box3& b = oo->box;
    const Point3 centre = b.Center(), w = b.Width();
    int steps = 0;
    for (int i = 0; i < 400; ++i) {
      Point3 origin = centre + Point3(u(rng) * w.x, u(rng) * w.y, u(rng) * w.z) * 0.5f;
      Point3 dir(u(rng), u(rng), u(rng));
      if (i % 4 == 1) dir[i % 3] = 0.0f;                          // parallel to a plane
      if (i % 4 == 2) origin[(i + 1) % 3] = centre[(i + 1) % 3];  // on a centre plane
      if (i % 4 == 3) dir = Point3(0, 0, 0), dir[i % 3] = 1.0f;   // along an axis
      if (i % 8 == 6) {  // on the root's three centre planes (edges and corners at t = 0)
        for (int a = 0; a < 3; ++a)
          origin[a] = oo->root.box[a] + (oo->root.box[a + 3] - oo->root.box[a]) * 0.5f;
      }
      TraceRay ray = OctreeScene::ray(origin, dir);
      ray.setup();
      const RaySlab slab(ray);
      const RayLanes lanes(ray);
      Stepper fast(oo->table, oo->ropes, lanes, oo->voxelEpsilon);
      uint32_t fastRef = VOXEL_NONE, plainRef = VOXEL_NONE;
      const OctreeVoxel* a = fast.locate(&oo->root, origin, fastRef);
      const OctreeVoxel* p = Locate(oo->table, &oo->root, origin, plainRef);
      Point3 from = slab.behind;
      for (int k = 0; k < 200 && (a || p); ++k, ++steps) {
        ASSERT_EQ(a, p) << c.name << " ray " << i << " step " << k;
        a = fast.step(a, fastRef);
        p = stepLeaf(oo->table, nullptr, p, plainRef, from, slab, oo->voxelEpsilon);
      }
    }
    EXPECT_GT(steps, 2000) << c.name;
  }
}

// ------------------------------------------------------------------------------------------
// Nearest hits

// NearestHit of a primary ray must find what testing every triangle finds; answers the hit flag.
int expectNearestMatches(OctreeScene& s, const TraceRay& ray, const std::string& what) {
  RayHit out;
  const int got = s.nearest(ray, out);
  const Instance* inst = nullptr;
  int face = -1;
  float t = 0;
  const int want = bruteForceNearest(s, ray, inst, face, t);
  EXPECT_EQ(got, want) << what;
  if (got && want) {
    EXPECT_EQ(out.instance, inst) << what;
    EXPECT_EQ(out.face, face) << what;
    EXPECT_EQ(out.t, t) << what;
    EXPECT_TRUE(out.leaf && out.leaf->contains(out.point)) << what;
  }
  return want;
}

// Random rays from around and inside the scene; each NearestHit answer must equal the nearest
// triangle found by testing every triangle with TriangleHit.
void expectMatchesBruteForce(OctreeScene& s, int rays, unsigned seed, const char* what) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const Box3& b = s.r->sceneBox;
  const Point3 c = b.Center(), w = b.Width();
  const float radius = w.Length();
  int hits = 0;
  for (int i = 0; i < rays; ++i) {
    Point3 origin, target;
    target = c + Point3(u(rng) * w.x, u(rng) * w.y, u(rng) * w.z) * 0.5f;
    if (i % 3 == 0)
      origin = c + Point3(u(rng) * w.x, u(rng) * w.y, u(rng) * w.z) * 0.5f;
    else
      origin = c + Normalize(Point3(u(rng), u(rng), u(rng))) * radius;
    if (origin == target) continue;
    hits += expectNearestMatches(s, OctreeScene::ray(origin, target - origin),
                                 std::string(what) + " ray " + std::to_string(i));
  }
  EXPECT_GT(hits, rays / 10) << what;
}

TEST(NearestHit, MatchesBruteForceOnRealMeshes) {
  struct Case {
    const char* name;
    std::function<Mesh*()> make;
  } cases[] = {
      {"sphere", [] { return sphereMesh(Point3(0, 0, -10), 2, 48, 24); }},
      {"torus", [] { return torusMesh(Point3(0, 0, -10), 2, 0.6f, 64, 32); }},
      {"teapot", [] { return teapotLikeMesh(Point3(0, -1, -10), 2, 48); }},
      {"bunny",
       [] {
         Mesh* m = loadObj(bunnyPath());
         if (m) fitMesh(*m, Point3(0, 0, -10), 4);
         return m;
       }},
  };
  for (const Case& c : cases) {
    Mesh* m = c.make();
    if (!m) continue;  // the bunny needs the glmark2 data package
    OctreeScene s;
    s.add(m, c.name);
    ASSERT_EQ(s.build(), 1) << c.name;
    expectMatchesBruteForce(s, 600, 7, c.name);
  }
}

TEST(NearestHit, MatchesBruteForceAcrossOverlappingInstances) {
  OctreeScene s;
  s.r->rc.objectsPerVoxel = 1;
  s.add(gridMesh(Point3(-6, -2, -16), Point3(12, 0, 0), Point3(0, 0, 12), 8, 8), "ground");
  for (int k = 0; k < 6; ++k)
    s.add(sphereMesh(Point3(-5.0f + 2.0f * k, -1.0f + 0.3f * k, -10.0f - k), 1.2f, 24, 12), "ball");
  s.add(torusMesh(Point3(0, 0, -10), 3, 0.5f, 48, 24), "ring");
  s.add(teapotLikeMesh(Point3(1, -1.9f, -12), 1.5f, 32), "pot");
  ASSERT_EQ(s.build(), 1);
  expectMatchesBruteForce(s, 1500, 11, "scene");
}

TEST(NearestHit, RaysAtVerticesAndEdgesMatchBruteForceFarFromTheOrigin) {
  // Hit points on shared edges and vertices are where a rounding slip in the fast inside test
  // would show; large coordinates make the rounding coarse.
  struct Case {
    Point3 centre;
    float radius;
  } cases[] = {{{0, 0, -10}, 2}, {{1000, 500, -3000}, 40}, {{-20000, 3000, -50000}, 500}};
  for (size_t c = 0; c < std::size(cases); ++c) {
    OctreeScene s;
    Instance* inst = s.add(sphereMesh(cases[c].centre, cases[c].radius, 24, 12));
    ASSERT_EQ(s.build(), 1);
    const Mesh& m = *inst->mesh;
    const Point3 eye = cases[c].centre + Point3(0.3f, 0.2f, 3.0f) * cases[c].radius;
    for (int f = 0; f < m.getNumFaces(); f += 3) {
      Point3 p[3];
      m.getFaceVerts(f, p);
      const Point3 targets[] = {p[0], (p[0] + p[1]) * 0.5f, (p[1] + p[2]) * 0.5f};
      for (size_t k = 0; k < std::size(targets); ++k)
        expectNearestMatches(s, OctreeScene::ray(eye, targets[k] - eye),
                             "case " + std::to_string(c) + " face " + std::to_string(f) +
                                 " target " + std::to_string(k));
    }
  }
}

TEST(NearestHit, AxisParallelRaysOnVoxelBoundariesMatchBruteForce) {
  // A lattice of cubes; rays run exactly along x, y or z at coordinates on cube faces and on
  // the centre planes where the octree splits.
  OctreeScene s;
  s.r->rc.trianglesPerVoxel = 2;
  s.add(cubeLattice(), "cubes");
  ASSERT_EQ(s.build(), 1);
  const float coords[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 0.25f, 1.75f};
  int n = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (float a : coords)
      for (float b : coords)
        for (int sign = -1; sign <= 1; sign += 2) {
          Point3 o, d;
          const int u = (axis + 1) % 3, v = (axis + 2) % 3;
          o[axis] = sign > 0 ? -20.0f : 20.0f;
          o[u] = a + (u == 2 ? -8.0f : 0.0f);
          o[v] = b + (v == 2 ? -8.0f : 0.0f);
          d[axis] = float(sign);
          expectNearestMatches(s, OctreeScene::ray(o, d), "ray " + std::to_string(n));
          ++n;
        }
}

TEST(NearestHit, RaysFromSplitPlanesOfASymmetricRoomFindWhatBruteForceFinds) {
  // A room symmetric about x = 0 and y = 0 with boxes in its quadrants: the scene box, the room's
  // own box and its walls split on those planes, so a camera at x = y = 0 starts on two (or three)
  // split planes of both levels at once. Every ray of a camera-like fan must find what testing
  // every triangle finds.
  struct Case {
    bool oneMesh;  // the room and the boxes in one instance (the triangle-level walk)
    Point3 eye;
  } cases[] = {
      {false, {0, 0, -60}},   // on x = 0 and y = 0
      {false, {0, 0, -100}},  // also on the scene box's z centre
      {false, {0, 25, -60}},  // on x = 0 and a deeper plane y = 25
      {true, {0, 0, -60}},   {true, {0, 0, -100}}, {true, {25, -25, -60}},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    OctreeScene s;
    s.r->rc.objectsPerVoxel = 1;
    s.r->rc.trianglesPerVoxel = 2;
    std::vector<Mesh*> parts = {boxMesh(Point3(-50, -50, -200), Point3(50, 50, 0), true)};
    for (int q = 0; q < 4; ++q) {
      const float x = (q & 1) ? 20.0f : -20.0f, y = (q & 2) ? 20.0f : -20.0f;
      parts.push_back(boxMesh(Point3(x - 6, y - 6, -130), Point3(x + 6, y + 6, -118)));
      parts.push_back(boxMesh(Point3(x * 1.5f - 3, y * 0.5f - 3, -170),
                              Point3(x * 1.5f + 3, y * 0.5f + 3, -164)));
    }
    if (cases[c].oneMesh) {
      std::vector<Point3> vs;
      std::vector<std::array<int, 3>> fs;
      for (Mesh* m : parts) {
        const int base = int(vs.size());
        vs.insert(vs.end(), m->verts.begin(), m->verts.end());
        for (const Face& f : m->faces)
          fs.push_back({base + int(f.v[0]), base + int(f.v[1]), base + int(f.v[2])});
        delete m;
      }
      s.add(makeMesh(vs, fs), "room");
    } else {
      for (Mesh* m : parts) s.add(m);
    }
    ASSERT_EQ(s.build(), 1) << "case " << c;
    int rays = 0, mismatches = 0;
    std::string first;
    for (int j = 0; j < 48; ++j)
      for (int i = 0; i < 64; ++i) {
        const TraceRay ray = OctreeScene::ray(
            cases[c].eye,
            Point3((float(i) + 0.5f) / 32.0f - 1.0f, 0.75f - (float(j) + 0.5f) / 32.0f, -1.0f));
        RayHit out;
        const int got = s.nearest(ray, out);
        const Instance* inst = nullptr;
        int face = -1;
        float t = 0;
        const int want = bruteForceNearest(s, ray, inst, face, t);
        ++rays;
        if (got != want || (want && (out.instance != inst || out.face != face || out.t != t))) {
          if (mismatches++ == 0)
            first = "pixel " + std::to_string(i) + "," + std::to_string(j) + " got " +
                    (got ? std::to_string(out.t) + " face " + std::to_string(out.face) : "no hit") +
                    " want " +
                    (want ? std::to_string(t) + " face " + std::to_string(face) : "no hit");
        }
      }
    EXPECT_EQ(mismatches, 0) << "case " << c << " of " << rays << " rays, first " << first;
  }
}

TEST(NearestHit, OriginOutsideSceneBoxPointingAwayVisitsNothing) {
  OctreeScene s;
  s.add(sphereMesh(Point3(0, 0, -10), 2, 16, 8));
  s.add(sphereMesh(Point3(5, 0, -10), 1, 16, 8));
  ASSERT_EQ(s.build(), 1);
  const Point3 dirs[] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 1, 1}};
  for (size_t i = 0; i < std::size(dirs); ++i) {
    RayHit out;
    EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(0, 5, 0), dirs[i]), out), 0) << "case " << i;
    ThreadRecord* rec = s.r->threadRecords[0];
    for (size_t k = 0; k < s.instances.size(); ++k)
      EXPECT_NE(rec->visited[k], rec->visitStamp) << "case " << i << " instance " << k;
  }
}

TEST(NearestHit, DistanceLimitOfOneTenBillionth) {
  // A triangle in the plane z = 0 with no hit epsilon: a hit at t <= 1e-10 does not count.
  struct Case {
    float height;
    int hit;
  } cases[] = {{1e-10f, 0}, {0.5e-10f, 0}, {2e-10f, 1}, {1e-3f, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* inst = s.add(makeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    ASSERT_EQ(s.build(), 1);
    inst->hitEpsilon = 0.0f;
    RayHit out;
    EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(0, 0, cases[i].height), Point3(0, 0, -1)), out),
              cases[i].hit)
        << "case " << i;
    if (cases[i].hit) {
      EXPECT_EQ(out.t, cases[i].height) << "case " << i;
    }
  }
}

TEST(NearestHit, EqualDistancesKeepTheFirstListedTriangle) {
  struct Case {
    int copies;
  } cases[] = {{2}, {3}, {5}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::array<int, 3>> fs(size_t(cases[i].copies), std::array<int, 3>{0, 1, 2});
    OctreeScene s;
    s.add(makeMesh({{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}}, fs));
    ASSERT_EQ(s.build(), 1);
    RayHit out;
    ASSERT_EQ(s.nearest(OctreeScene::ray(Point3(0.1f, 0, 0), Point3(0, 0, -1)), out), 1)
        << "case " << i;
    EXPECT_EQ(out.face, 0) << "case " << i;
  }
}

TEST(NearestHit, WireFrameIsSolidOnlyAlongTheEdges) {
  // Vertices (0,0), (1,0), (0,1) in the plane z = -5: barycentrics are (1 - x - y, x, y).
  struct Case {
    float x, y;
    int hit;
  } cases[] = {{0.3f, 0.3f, 0},   {0.005f, 0.5f, 1}, {0.5f, 0.005f, 1},
               {0.5f, 0.495f, 1}, {0.02f, 0.5f, 0},  {0.33f, 0.33f, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* inst = s.add(makeMesh({{0, 0, -5}, {1, 0, -5}, {0, 1, -5}}, {{0, 1, 2}}));
    inst->wire = 1;
    ASSERT_EQ(s.build(), 1);
    RayHit out;
    EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(cases[i].x, cases[i].y, 0), Point3(0, 0, -1)), out),
              cases[i].hit)
        << "case " << i;
  }
}

TEST(NearestHit, SecondaryRaysNeverReportTheTriangleTheyStartOn) {
  OctreeScene s;
  s.add(sphereMesh(Point3(0, 0, -10), 2, 32, 16), "ball");
  s.add(gridMesh(Point3(-5, -2, -15), Point3(10, 0, 0), Point3(0, 0, 10), 4, 4), "ground");
  ASSERT_EQ(s.build(), 1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int secondary = 0;
  for (int i = 0; i < 400; ++i) {
    RayHit first;
    if (!s.nearest(OctreeScene::ray(Point3(0, 1, 0), Point3(u(rng) * 0.4f, u(rng) * 0.4f, -1)),
                   first))
      continue;
    // Leave the hit in a random direction, also grazing and back into the surface.
    RayHit out;
    const Point3 d = Normalize(Point3(u(rng), u(rng), u(rng)));
    if (s.nearest(OctreeScene::ray(first.point, d), out, &first, 1)) {
      EXPECT_FALSE(out.instance == first.instance && out.face == first.face) << "ray " << i;
      EXPECT_GT(out.t, MIN_HIT_T) << "ray " << i;
    }
    ++secondary;
  }
  EXPECT_GT(secondary, 100);
}

TEST(NearestHit, EarlyEndKeepsTheNearestAcrossInstancesInAnyOrder) {
  // Three panes along the ray in shuffled table order: the nearest is always found.
  const float depths[][3] = {{-3, -6, -9}, {-9, -6, -3}, {-6, -3, -9}};
  for (size_t i = 0; i < std::size(depths); ++i) {
    OctreeScene s;
    for (float z : depths[i])
      s.add(gridMesh(Point3(-1, -1, z), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
    ASSERT_EQ(s.build(), 1);
    RayHit out;
    ASSERT_EQ(s.nearest(OctreeScene::ray(Point3(0.1f, 0.2f, 0), Point3(0, 0, -1)), out), 1);
    EXPECT_FLOAT_EQ(out.t, 3.0f) << "case " << i;
  }
}

// ------------------------------------------------------------------------------------------
// Shadows

// A shadow filter that tints by a fixed colour and records what it was asked.
class TintFilter : public ShadowFilter {
 public:
  explicit TintFilter(AColor t) : tint(t) {}
  void Transmission(const RayHit& occluder, AColor& colour, int light, int facing) override {
    colour.r *= tint.r;
    colour.g *= tint.g;
    colour.b *= tint.b;
    ++transmissions;
    lastOccluder = occluder.instance;
  }
  int LightSpaceBackFacing(const Instance*, int) override { return 0; }
  void AtmosphericShadow(const RayHit&, float, const TraceRay&, AColor& colour) override {
    ++atmospherics;
  }
  AColor tint;
  int transmissions = 0, atmospherics = 0;
  const Instance* lastOccluder = nullptr;
};

RayHit shadowContext(int depth = 0) {
  RayHit c;
  c.threadIndex = 0;
  c.depth = depth;
  return c;
}

TEST(ShadowQuery, GlassPanesTintTheLightUntilItFallsBelowTheBlockLevel) {
  struct Case {
    int panes;
    AColor tint;
    bool withFilter;
    int blocked;
    float r, g;
  } cases[] = {
      {1, {0.05f, 0.05f, 0.05f, 1}, true, 0, 0.05f, 0.05f},
      {2, {0.05f, 0.05f, 0.05f, 1}, true, 1, 0.0025f, 0.0025f},
      {2, {1.0f, 0.05f, 0.05f, 1}, true, 0, 1.0f, 0.0025f},  // red stays: not blocked
      {1, {0, 0, 0, 1}, false, 0, 0.3f, 0.3f},               // no generator: material transparency
      {2, {0, 0, 0, 1}, false, 0, 0.09f, 0.09f},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    for (int p = 0; p < cases[i].panes; ++p) {
      Instance* pane =
          s.add(gridMesh(Point3(-1, -1, -1.0f - p), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
      pane->transparent = 1;
      OctreeScene::setMaterial(pane, new GlassMtl(0.3f));
    }
    ASSERT_EQ(s.build(), 1);
    TintFilter filter(cases[i].tint);
    TraceRay ray = OctreeScene::ray(Point3(0.1f, 0.3f, 0), Point3(0, 0, -1));
    AColor colour(1, 1, 1, 1);
    const int blocked = s.octree->ShadowQuery(cases[i].withFilter ? &filter : nullptr, ray, 5.0f,
                                              colour, 0, shadowContext(), 0);
    EXPECT_EQ(blocked, cases[i].blocked) << "case " << i;
    EXPECT_NEAR(colour.r, cases[i].r, 1e-6f) << "case " << i;
    EXPECT_NEAR(colour.g, cases[i].g, 1e-6f) << "case " << i;
    if (cases[i].withFilter) {
      EXPECT_EQ(filter.transmissions, cases[i].panes) << "case " << i;
    }
  }
}

TEST(ShadowQuery, ATransparentSurfaceFiltersOnceWhereItsTrianglesMeet) {
  // Rays through a shared edge or vertex meet every triangle around it at the same t; a glass
  // box still filters at both of its walls.
  struct Case {
    const char* what;
    Mesh* (*mesh)();
    Point3 origin;
    int transmissions;
  } cases[] = {
      {"diagonal of one quad",
       [] { return gridMesh(Point3(-1, -1, -1), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1); },
       Point3(0.25f, 0.25f, 0), 1},
      {"vertex of six triangles",
       [] { return gridMesh(Point3(-1, -1, -1), Point3(2, 0, 0), Point3(0, 2, 0), 2, 2); },
       Point3(0, 0, 0), 1},
      {"edge of a 3x3 grid",
       [] { return gridMesh(Point3(-1.5f, -1.5f, -1), Point3(3, 0, 0), Point3(0, 3, 0), 3, 3); },
       Point3(-0.5f, 0.2f, 0), 1},
      {"both walls of a box", [] { return boxMesh(Point3(-1, -1, -3), Point3(1, 1, -1)); },
       Point3(0.1f, 0.3f, 0), 2},
      {"box walls through their diagonals",
       [] { return boxMesh(Point3(-1, -1, -3), Point3(1, 1, -1)); }, Point3(0, 0, 0), 2},
  };
  for (const Case& c : cases) {
    for (const bool withFilter : {false, true}) {
      OctreeScene s;
      Instance* glass = s.add(c.mesh());
      glass->transparent = 1;
      OctreeScene::setMaterial(glass, new GlassMtl(0.5f));
      ASSERT_EQ(s.build(), 1) << c.what;
      TintFilter filter(AColor(0.5f, 0.5f, 0.5f, 1));
      TraceRay ray = OctreeScene::ray(c.origin, Point3(0, 0, -1));
      AColor colour(1, 1, 1, 1);
      EXPECT_EQ(s.octree->ShadowQuery(withFilter ? &filter : nullptr, ray, 5.0f, colour, 0,
                                      shadowContext(), 0),
                0)
          << c.what;
      EXPECT_FLOAT_EQ(colour.r, std::pow(0.5f, float(c.transmissions))) << c.what;
      if (withFilter) {
        EXPECT_EQ(filter.transmissions, c.transmissions) << c.what;
      }
    }
  }
}

TEST(ShadowQuery, OccludersNearTheOriginOrTheLightAreIgnored) {
  // An opaque pane at z = 0 seen from above along -z, with no hit epsilon.
  struct Case {
    float height, distance;
    int blocked;
  } cases[] = {
      {0.00001f, 1.0f, 0},                        // t = 0.00001: not beyond the margin
      {0.00002f, 1.0f, 1}, {1.0f, 1.000005f, 0},  // within 0.00001 of the light
      {1.0f, 1.0001f, 1},  {1.0f, 0.5f, 0},       // beyond the light
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* pane = s.add(gridMesh(Point3(-1, -1, 0), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
    ASSERT_EQ(s.build(), 1);
    pane->hitEpsilon = 0.0f;
    TraceRay ray = OctreeScene::ray(Point3(0.1f, 0.2f, cases[i].height), Point3(0, 0, -1));
    AColor colour(1, 1, 1, 1);
    EXPECT_EQ(s.octree->ShadowQuery(nullptr, ray, cases[i].distance, colour, 0, shadowContext(), 0),
              cases[i].blocked)
        << "case " << i;
    EXPECT_EQ(colour.r, cases[i].blocked ? 0.0f : 1.0f) << "case " << i;
  }
}

TEST(HitEpsilon, AHitAtExactlyTheHitEpsilonCountsAndOneJustBelowDoesNot) {
  // A pane at z = 0 seen from z = 0.25 along -z: both queries find it at t = 0.25 exactly. The
  // instance's hit epsilon is the smallest distance that counts, for nearest hits and occluders
  // alike (far above the shadow margin of 0.00001 here).
  const float t = 0.25f;
  struct Case {
    float hitEps;
    int hit;
  } cases[] = {
      {t, 1}, {std::nextafter(t, 1.0f), 0}, {std::nextafter(t, 0.0f), 1}, {0.5f, 0}, {0.0f, 1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* pane = s.add(gridMesh(Point3(-1, -1, 0), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
    ASSERT_EQ(s.build(), 1);
    pane->hitEpsilon = cases[i].hitEps;
    RayHit out;
    EXPECT_EQ(s.nearest(OctreeScene::ray(Point3(0.1f, 0.2f, t), Point3(0, 0, -1)), out),
              cases[i].hit)
        << "case " << i;
    if (cases[i].hit) {
      EXPECT_EQ(out.t, t) << "case " << i;
    }
    TraceRay ray = OctreeScene::ray(Point3(0.1f, 0.2f, t), Point3(0, 0, -1));
    AColor colour(1, 1, 1, 1);
    EXPECT_EQ(s.octree->ShadowQuery(nullptr, ray, 1.0f, colour, 0, shadowContext(), 0),
              cases[i].hit)
        << "case " << i;
  }
}

TEST(ShadowQuery, OccluderCacheAnswersNeighboursAndForgetsMisses) {
  OctreeScene s;
  Instance* roof =
      s.add(gridMesh(Point3(-1, -1, -2), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1), "roof");
  ASSERT_EQ(s.build(), 1);
  ThreadRecord* rec = s.r->threadRecords[0];
  OccluderCacheEntry& entry = rec->occluderCache[1][1][0];
  AColor colour(1, 1, 1, 1);
  TraceRay ray = OctreeScene::ray(Point3(0.5f, 0.5f, 0), Point3(0, 0, -1));
  ASSERT_EQ(s.octree->ShadowQuery(nullptr, ray, 10, colour, 1, shadowContext(), 1), 1);
  EXPECT_EQ(entry.instance, roof);
  EXPECT_EQ(colour.g, 0.0f);
  // The other cache set and light stay empty.
  EXPECT_EQ(rec->occluderCache[0][1][0].instance, nullptr);
  EXPECT_EQ(rec->occluderCache[1][0][0].instance, nullptr);
  // A ray that misses the cached triangle clears the entry.
  TraceRay miss = OctreeScene::ray(Point3(5, 5, 0), Point3(0, 0, -1));
  colour = AColor(1, 1, 1, 1);
  EXPECT_EQ(s.octree->ShadowQuery(nullptr, miss, 10, colour, 1, shadowContext(), 1), 0);
  EXPECT_EQ(entry.instance, nullptr);
}

TEST(ShadowQuery, NonCastingAndHiddenInstancesLetTheLightThrough) {
  struct Case {
    int castShadows, hidden, blocked;
  } cases[] = {{1, 0, 1}, {0, 0, 0}, {1, 1, 0}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* roof = s.add(gridMesh(Point3(-1, -1, -2), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
    roof->castShadows = cases[i].castShadows;
    roof->renderHidden = cases[i].hidden;
    ASSERT_EQ(s.build(), 1);
    AColor colour(1, 1, 1, 1);
    TraceRay ray = OctreeScene::ray(Point3(0.5f, 0.5f, 0), Point3(0, 0, -1));
    EXPECT_EQ(s.octree->ShadowQuery(nullptr, ray, 10, colour, 0, shadowContext(), 0),
              cases[i].blocked)
        << "case " << i;
  }
}

TEST(ShadowQuery, LightExclusionListsDecideWhichInstancesCast) {
  // Instance 0 is a roof over the point, instance 1 another roof further up; the light's list
  // names instance 0 only.
  struct Case {
    DWORD flags;  // include bit and whether the list applies to shadow casting
    bool inUse;   // the light has a list this frame
    int blocked;
    int occluder;  // which roof the cache keeps (-1: none)
  } cases[] = {
      {NT_INCLUDE | NT_AFFECT_SHADOWCAST, true, 1, 0},   // only the named roof casts
      {NT_INCLUDE | NT_AFFECT_ILLUM, true, 0, -1},       // an include list not for shadows: none
      {NT_AFFECT_SHADOWCAST, true, 1, 1},                // exclude the named roof: the other casts
      {NT_AFFECT_ILLUM, true, 1, 0},                     // exclude, not for shadows: both cast
      {NT_INCLUDE | NT_AFFECT_SHADOWCAST, false, 1, 0},  // no list in use: every instance
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    OctreeScene s;
    Instance* roofs[2] = {
        s.add(gridMesh(Point3(-1, -1, -2), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1), "near"),
        s.add(gridMesh(Point3(-1, -1, -4), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1), "far")};
    DefaultLight dl;
    auto* light = new RenderLight(dl);
    ExclList list;
    if (cases[i].inUse) light->exclList = &list;
    light->exclFlags = cases[i].flags;
    light->exclSet.SetSize(2);
    light->exclSet.Set(0);
    s.r->lightTable.Append(light);
    ASSERT_EQ(s.build(), 1) << "case " << i;
    AColor colour(1, 1, 1, 1);
    TraceRay ray = OctreeScene::ray(Point3(0.3f, 0.4f, 0), Point3(0, 0, -1));
    EXPECT_EQ(s.octree->ShadowQuery(nullptr, ray, 10, colour, 0, shadowContext(), 0),
              cases[i].blocked)
        << "case " << i;
    const Instance* cached = s.r->threadRecords[0]->occluderCache[0][0][0].instance;
    EXPECT_EQ(cached, cases[i].occluder < 0 ? nullptr : roofs[cases[i].occluder]) << "case " << i;
    s.r->lightTable.ZeroCount();
    light->exclList = nullptr;
    delete light;
  }
}

// What a shadow query must answer, from every triangle tested with TriangleHit: blocked (colour
// 0) when an opaque triangle of a casting instance lies strictly between the margins; otherwise
// the light passes, filtered once by every transparent surface (hits of one instance closer
// than the query's tolerance are one surface) through the material's transparency.
struct ShadowAnswer {
  int blocked;
  float colour;
  // Transparent hits of one instance closer than 100 tolerances but not all within one (a ray
  // through a vertex far from the origin meets the triangles around it at t apart by more than
  // the tolerance): how often the query filters there depends on the order it meets them.
  bool ambiguous;
};
ShadowAnswer bruteForceShadow(const OctreeScene& s, const TraceRay& ray, float distance,
                              const RayHit& context, const Instance* excluded, float xparency) {
  const float tMin = SHADOW_T_MARGIN, tMax = distance - SHADOW_T_MARGIN;
  float colour = 1.0f;
  bool opaque = false, ambiguous = false;
  for (const auto& i : s.instances) {
    if (!i->active || !i->objectOctree || !i->castShadows || i->renderHidden) continue;
    if (i.get() == excluded) continue;
    std::vector<float> ts;
    for (int f = 0; f <= i->lastFace; ++f) {
      if (i.get() == context.instance && f == context.face) continue;
      float t;
      Point3 p, b;
      if (!TriangleHit(i.get(), ray, f, t, p, b) || !(t > tMin && t < tMax)) continue;
      if (faceTransparentOrRefracting(i.get(), f))
        ts.push_back(t);
      else
        opaque = true;
    }
    std::sort(ts.begin(), ts.end());
    float first = 0.0f;  // the nearest t of the surface being met
    for (size_t k = 0; k < ts.size(); ++k) {
      const float gap = k == 0 ? INFINITY : ts[k] - ts[k - 1], tol = 1e-5f * std::max(1.0f, ts[k]);
      if (gap > tol) {
        colour *= xparency;
        first = ts[k];
      }
      if ((gap > tol && gap < 100.0f * tol) || ts[k] - first > tol) ambiguous = true;
    }
  }
  return opaque ? ShadowAnswer{1, 0.0f, false} : ShadowAnswer{0, colour, ambiguous};
}

// Shadow queries on thread 0 towards light 0 (occluder cache set 0 in use) against the
// brute-force answer; answers how many were blocked.
struct ShadowCheck {
  OctreeScene& s;
  const Instance* excluded = nullptr;
  float xparency = 1.0f;
  int blocked = 0, filtered = 0, checked = 0;
  void expect(const TraceRay& ray, float distance, const RayHit& context, const std::string& what) {
    TraceRay r = ray;
    AColor colour(1, 1, 1, 1);
    const int got = s.octree->ShadowQuery(nullptr, r, distance, colour, 0, context, 0);
    const ShadowAnswer want = bruteForceShadow(s, ray, distance, context, excluded, xparency);
    EXPECT_EQ(got, want.blocked) << what;
    if (want.ambiguous) {
      EXPECT_LE(colour.r, want.colour) << what;  // each surface filters at least once
    } else {
      EXPECT_EQ(colour.r, want.colour) << what;
      EXPECT_EQ(colour.b, want.colour) << what;
    }
    blocked += want.blocked;
    filtered += !want.blocked && want.colour < 1.0f;
    ++checked;
  }
  // From a point of a face (a corner, the middle of an edge, or inside) towards a light.
  void fromSurface(Instance* inst, int face, int where, const Point3& light,
                   const std::string& what) {
    Point3 p[3];
    inst->mesh->getFaceVerts(face, p);
    const Point3 at = where == 0   ? p[0]
                      : where == 1 ? (p[0] + p[1]) * 0.5f
                                   : p[0] * 0.2f + p[1] * 0.3f + p[2] * 0.5f;
    const Point3 d = light - at;
    const float distance = d.Length();
    if (!(distance > 0.0f)) return;
    RayHit context;
    context.threadIndex = 0;
    context.instance = inst;
    context.face = face;
    context.point = at;
    context.t = 1.0f;
    expect(OctreeScene::ray(at, d), distance, context, what);
    // And from the light's side through that point to beyond it (the ray meets the face and
    // its neighbours on their shared edge or corner).
    const Point3 back = at + d * 1.5f;
    expect(OctreeScene::ray(back, at - back), distance * 2.0f, none(), what + " through");
  }
  static RayHit none() {
    RayHit c;
    c.threadIndex = 0;
    return c;
  }
};

// A light table of one light whose exclusion list keeps the instance `excluded` (table index)
// from casting shadows.
struct ExcludingLight {
  DefaultLight dl;
  ExclList list;
  RenderLight* light;
  OctreeScene& s;
  ExcludingLight(OctreeScene& scene, int excluded) : light(new RenderLight(dl)), s(scene) {
    light->exclList = &list;
    light->exclFlags = NT_AFFECT_SHADOWCAST;
    light->exclSet.SetSize(s.r->instanceCount);
    light->exclSet.Set(excluded);
    s.r->lightTable.Append(light);
  }
  ~ExcludingLight() {
    s.r->lightTable.ZeroCount();
    light->exclList = nullptr;
    delete light;
  }
};

TEST(ShadowQuery, MatchesBruteForceOverMixedScenes) {
  // Opaque and glass meshes, an instance that casts no shadow and one the light excludes; a
  // scene of few instances, one of more than four (the box lane test) and one of more than 32
  // (the object walk alone). Rays from random points, and from corners, edge middles and
  // insides of faces, where the walk starts in the face's own leaf and the triangles meet.
  struct Case {
    const char* name;
    int spheres;  // opaque balls besides the ground, the torus and the glass ball
    Point3 at;    // where the scene lies (far from the origin, the rounding is coarse)
  } cases[] = {{"few", 0, {0, 0, 0}},
               {"several", 4, {0, 0, 0}},
               {"many", 34, {0, 0, 0}},
               {"far away", 4, {1000, 500, -3000}}};
  for (const Case& c : cases) {
    OctreeScene s;
    s.r->rc.objectsPerVoxel = 2;
    s.add(gridMesh(c.at + Point3(-6, -2, -16), Point3(12, 0, 0), Point3(0, 0, 12), 12, 12),
          "ground");
    Instance* ring = s.add(torusMesh(c.at + Point3(0, 0, -10), 2.5f, 0.5f, 40, 20), "ring");
    Instance* glass = s.add(sphereMesh(c.at + Point3(2, 0, -9), 1.2f, 24, 12), "glass");
    glass->transparent = 1;
    OctreeScene::setMaterial(glass, new GlassMtl(0.75f));
    Instance* ghost = nullptr;
    std::vector<Instance*> balls;
    for (int k = 0; k < c.spheres; ++k) {
      const float a = 0.7f * float(k);
      balls.push_back(
          s.add(sphereMesh(c.at + Point3(-4.0f + 0.25f * float(k), -1.0f + 0.1f * float(k % 5),
                                         -12.0f + 3.0f * std::cos(a)),
                           0.6f, 16, 8),
                "ball"));
    }
    if (c.spheres > 0) {
      ghost = balls[0];
      ghost->castShadows = 0;
    }
    ASSERT_EQ(s.build(), 1) << c.name;
    ShadowCheck check{s};
    std::unique_ptr<ExcludingLight> light;
    if (c.spheres > 1) {
      light = std::make_unique<ExcludingLight>(s, 4);  // a ball
      check.excluded = s.instances[4].get();
    }
    check.xparency = 0.75f;

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const Box3& b = s.r->sceneBox;
    const Point3 centre = b.Center(), w = b.Width();
    auto inside = [&] { return centre + Point3(u(rng) * w.x, u(rng) * w.y, u(rng) * w.z) * 0.5f; };
    auto light0 = [&] { return centre + Point3(u(rng) * w.x, 1.0f + u(rng), u(rng) * w.z) * 0.6f; };
    RayHit none;
    none.threadIndex = 0;
    for (int i = 0; i < 500; ++i) {
      const Point3 from = inside(), to = i % 2 ? inside() : light0();
      const Point3 d = to - from;
      if (!(d.Length() > 0.0f)) continue;
      check.expect(OctreeScene::ray(from, d), d.Length(), none,
                   std::string(c.name) + " random ray " + std::to_string(i));
    }
    for (Instance* inst : {s.instances[0].get(), ring, glass}) {
      const int faces = inst->mesh->getNumFaces();
      for (int f = 0; f < faces; f += std::max(1, faces / 120))
        for (int where = 0; where < 3; ++where)
          check.fromSurface(inst, f, where, light0(),
                            std::string(c.name) + " " + inst->name + " face " + std::to_string(f) +
                                " point " + std::to_string(where));
    }
    // Both answers occur often.
    EXPECT_GT(check.blocked, check.checked / 10) << c.name;
    EXPECT_LT(check.blocked, check.checked * 9 / 10) << c.name;
    EXPECT_GT(check.filtered, check.checked / 50) << c.name;  // through the glass
  }
}

TEST(ShadowQuery, LeavesOfThousandsOfTrianglesMatchBruteForce) {
  // Leaves large enough for the tree of group boxes (one root leaf of 9,000 triangles, and
  // leaves of some 1,000 over a ground of 4,000): nearest hits and shadow rays still find what
  // testing every triangle finds.
  struct Case {
    const char* name;
    int trianglesPerVoxel;
  } cases[] = {{"root leaf", 20000}, {"large leaves", 1000}};
  for (const Case& c : cases) {
    OctreeScene s;
    s.r->rc.trianglesPerVoxel = c.trianglesPerVoxel;
    s.add(gridMesh(Point3(-6, -2, -16), Point3(12, 0, 0), Point3(0, 0, 12), 45, 45), "ground");
    Instance* ball = s.add(sphereMesh(Point3(0, 0, -10), 2, 96, 48), "ball");
    ASSERT_EQ(s.build(), 1) << c.name;
    ASSERT_FALSE(s.octree->leafRanges.empty()) << c.name;  // the leaves have their trees
    expectMatchesBruteForce(s, 300, 3, c.name);
    ShadowCheck check{s};
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (Instance* inst : {s.instances[0].get(), ball}) {
      const int faces = inst->mesh->getNumFaces();
      for (int f = 0; f < faces; f += faces / 150)
        check.fromSurface(inst, f, f % 3, Point3(u(rng) * 6, 4 + u(rng), -10 + u(rng) * 6),
                          std::string(c.name) + " " + inst->name + " face " + std::to_string(f));
    }
    EXPECT_GT(check.blocked, check.checked / 10) << c.name;
    EXPECT_LT(check.blocked, check.checked * 9 / 10) << c.name;
  }
}

TEST(ShadowQuery, AxisParallelRaysOnVoxelBoundariesMatchBruteForce) {
  // The lattice of cubes of the nearest-hit test: shadow rays run exactly along x, y or z on
  // cube faces and on the planes where the octree splits, towards lights inside and beyond it.
  OctreeScene s;
  s.r->rc.trianglesPerVoxel = 2;
  s.add(cubeLattice(), "cubes");
  ASSERT_EQ(s.build(), 1);
  ShadowCheck check{s};
  RayHit none;
  none.threadIndex = 0;
  const float coords[] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 0.25f, 1.75f};
  const float distances[] = {2.75f, 21.0f, 40.0f};
  int n = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (float a : coords)
      for (float b : coords)
        for (int sign = -1; sign <= 1; sign += 2)
          for (float distance : distances) {
            Point3 o, d;
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            o[axis] = (sign > 0 ? -20.0f : 20.0f) + (axis == 2 ? -8.0f : 0.0f);
            o[u] = a + (u == 2 ? -8.0f : 0.0f);
            o[v] = b + (v == 2 ? -8.0f : 0.0f);
            d[axis] = float(sign);
            check.expect(OctreeScene::ray(o, d), distance, none, "ray " + std::to_string(n++));
          }
  EXPECT_GT(check.blocked, check.checked / 4);
  EXPECT_LT(check.blocked, check.checked);
}

// ------------------------------------------------------------------------------------------
// World intersection

TEST(TraceWorldRay, ListsEveryInstanceHitAndSkipsTheOneAsked) {
  OctreeScene s(2);
  for (float z : {-3.0f, -6.0f, -9.0f})
    s.add(gridMesh(Point3(-1, -1, z), Point3(2, 0, 0), Point3(0, 2, 0), 1, 1));
  ASSERT_EQ(s.build(), 1);
  struct Case {
    int skip;
    int count;
    float nearest;
  } cases[] = {{-1, 3, 3.0f}, {0, 2, 6.0f}, {1, 2, 3.0f}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ISect hit;
    ISectList list;
    ASSERT_EQ(
        s.octree->traceWorldRay(Point3(0.2f, 0.1f, 0), Point3(0, 0, -1), cases[i].skip, hit, list),
        1);
    EXPECT_EQ(list.Count(), cases[i].count) << "case " << i;
    EXPECT_FLOAT_EQ(hit.t, cases[i].nearest) << "case " << i;
    EXPECT_NEAR(hit.pc.z, -cases[i].nearest, 1e-5f) << "case " << i;
    for (ThreadRecord* t : s.r->threadRecords) EXPECT_EQ(t->busy.load(), 0) << "case " << i;
  }
}

TEST(TraceWorldRay, MoreCallersThanSpareRecordsWaitTheirTurn) {
  OctreeScene s(1);  // one spare record for eight callers
  s.add(sphereMesh(Point3(0, 0, -10), 2, 24, 12));
  ASSERT_EQ(s.build(), 1);
  std::atomic<int> hits{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; ++c)
    callers.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        ISect hit;
        ISectList list;
        hits += s.octree->traceWorldRay(Point3(0, 0, 0), Point3(0, 0, -1), -1, hit, list);
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(hits.load(), 400);
}

TEST(TraceWorldRay, WithoutSpareRecordsAnswersNoHit) {
  OctreeScene s(1);
  s.add(sphereMesh(Point3(0, 0, -10), 2, 24, 12));
  ASSERT_EQ(s.build(), 1);
  // Only the worker's record exists.
  ThreadRecord* spare = s.r->threadRecords[1];
  rendererFree(s.r, spare->bboxQueue);
  spare->bboxQueue = nullptr;
  s.r->threadRecords.truncate(1);
  s.octree->queueOwners.resize(1);
  ISect hit;
  ISectList list;
  EXPECT_EQ(s.octree->traceWorldRay(Point3(0, 0, 0), Point3(0, 0, -1), -1, hit, list), 0);
}

TEST(NearestHit, ConcurrentWorkersGetTheSameAnswers) {
  OctreeScene s(4);
  s.add(torusMesh(Point3(0, 0, -10), 2, 0.6f, 64, 32));
  s.add(teapotLikeMesh(Point3(0, -1, -10), 1.5f, 32));
  ASSERT_EQ(s.build(), 1);
  std::vector<TraceRay> rays;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  for (int i = 0; i < 500; ++i)
    rays.push_back(OctreeScene::ray(Point3(0, 0, 0), Point3(u(rng), u(rng), -1)));
  std::vector<float> expect(rays.size());
  for (size_t i = 0; i < rays.size(); ++i) {
    RayHit out;
    expect[i] = s.nearest(rays[i], out) ? out.t : -1.0f;
  }
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (size_t i = 0; i < rays.size(); ++i) {
        RayHit out;
        out.threadIndex = w;
        TraceRay ray = rays[i];
        const float t = s.octree->NearestHit(ray, nullptr, out) ? out.t : -1.0f;
        if (t != expect[i]) ++mismatches;
      }
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace veltra
