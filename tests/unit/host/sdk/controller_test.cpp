/*
 * Checks the animation controllers, from single keyed tracks to the node transform built from
 * them. Tracks are given keys or a constant and then evaluated at, between and outside the key
 * times. Where GetValue is used, the validity interval is checked along with the value, since it
 * tells how long the value holds. The transform tests push points through the resulting matrix and
 * compare with positions worked out by hand. Look-at is tested through whole nodes, because the
 * controller needs a second node as its target.
 */
#include "host/controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/node.h"
#include "host/storage.h"
#include "veltra_test/geom_expect.h"

namespace {

using veltra::test::ExpectNear;

constexpr float kPi = 3.14159265358979f;

TEST(FloatControl, LinearKeysHoldTheirEndValuesOutside) {
  FloatControl c(7.0f);
  EXPECT_EQ(c.Eval(123), 7.0f);  // no keys: the constant
  // Keys go in as 100, 300, 200. Without sorting, t 150 would not be read between 100 and 200,
  // where it is halfway from 1 to 3 and gives 2.
  c.AddKey(100, 1.0f);
  c.AddKey(300, 5.0f);
  c.AddKey(200, 3.0f);  // keys stay sorted by time
  struct Case {
    TimeValue t;
    float v;
    Interval valid;
  } cases[] = {
      {-50, 1.0f, Interval(TIME_NegInfinity, 100)},
      {100, 1.0f, Interval(TIME_NegInfinity, 100)},
      {150, 2.0f, Interval(150, 150)},
      {250, 4.0f, Interval(250, 250)},
      {300, 5.0f, Interval(300, TIME_PosInfinity)},
      {1000, 5.0f, Interval(300, TIME_PosInfinity)},
  };
  for (const Case& k : cases) {
    float v = 0;
    // FOREVER puts no limit of its own on the interval that is read back.
    Interval iv = FOREVER;
    c.GetValue(k.t, &v, iv);
    EXPECT_FLOAT_EQ(v, k.v) << "t " << k.t;
    // Before the first key and after the last one the value is constant, so the interval is open
    // to infinity and includes the key itself. Between keys the value changes all the time and is
    // valid for that one instant.
    EXPECT_EQ(iv, k.valid) << "t " << k.t;
  }
}

TEST(FloatControl, SmoothKeysAreContinuousAndReproduceStraightLines) {
  // Keys on a straight line: the smooth curve is the line itself.
  FloatControl line;
  for (int k = 0; k < 4; ++k) line.AddKey(k * 100, 2.0f * k, KeyInterp::Smooth);
  // The keys lie on t / 50, for example 3 at t 150, halfway between the keys 2 and 4.
  for (TimeValue t = 0; t <= 300; t += 25) EXPECT_NEAR(line.Eval(t), t / 50.0f, 1e-4f) << "t " << t;

  // Unevenly spaced keys: the curve passes through them, differs from linear between them, and
  // at each inner key both sides have the slope through its neighbours (no kink).
  FloatControl bump, lin;
  const TimeValue times[] = {0, 1000, 3000, 3500};
  const float values[] = {0, 400, 100, 300};
  for (int k = 0; k < 4; ++k) {
    bump.AddKey(times[k], values[k], KeyInterp::Smooth);
    lin.AddKey(times[k], values[k]);
  }
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(bump.Eval(times[k]), values[k]) << "key " << k;
  // Linear gives 250 at t 2000, halfway from 400 to 100. The smooth curve has to be clearly
  // elsewhere, or the smooth flag has no effect.
  EXPECT_GT(std::fabs(bump.Eval(2000) - lin.Eval(2000)), 10.0f);
  for (int k = 1; k < 3; ++k) {
    const TimeValue key = times[k];
    // The slope uses both neighbours and the real time between them: (100 - 0) / 3000, about
    // 0.033, at key 1 and (300 - 400) / 2500 = -0.04 at key 2. The differences over one tick below
    // approximate it.
    const float slope = (values[k + 1] - values[k - 1]) / float(times[k + 1] - times[k - 1]);
    EXPECT_NEAR(bump.Eval(key) - bump.Eval(key - 1), slope, 3e-3f) << "left of key " << k;
    EXPECT_NEAR(bump.Eval(key + 1) - bump.Eval(key), slope, 3e-3f) << "right of key " << k;
  }
}

TEST(FloatControl, SetValueSetsTheConstantOrAKey) {
  FloatControl c(1.0f);
  float v = 4.0f;
  // Without keys the time is ignored: the constant changes and no key appears at 50.
  c.SetValue(50, &v);
  EXPECT_EQ(c.NumKeys(), 0);
  EXPECT_EQ(c.Eval(0), 4.0f);
  c.AddKey(0, 0.0f);
  v = 10.0f;
  // Once a key exists, SetValue adds a key at the given time. Halfway between 0 at t 0 and 10 at t
  // 100 the track then gives 5.
  c.SetValue(100, &v);
  EXPECT_TRUE(c.IsKeyAtTime(100));
  EXPECT_FLOAT_EQ(c.Eval(50), 5.0f);
  v = 2.0f;
  c.SetValue(100, &v);  // replaces the key at that time
  EXPECT_EQ(c.NumKeys(), 2);
  EXPECT_FLOAT_EQ(c.Eval(100), 2.0f);
}

TEST(Controllers, KeysSurviveSaveAndLoad) {
  FloatControl f(3.0f);
  f.AddKey(0, 1.0f, KeyInterp::Smooth);
  f.AddKey(160, -2.0f);
  f.AddKey(480, 6.0f, KeyInterp::Smooth);
  Point3Control p;
  p.AddKey(10, Point3(1, 2, 3));
  p.AddKey(20, Point3(-1, 0, 9), KeyInterp::Smooth);
  ISave s;
  s.BeginChunk(1);
  f.Save(&s);
  s.EndChunk();
  s.BeginChunk(2);
  p.Save(&s);
  s.EndChunk();
  ILoad l(s.Bytes());
  FloatControl f2;
  Point3Control p2;
  // Chunks are read back in the order they were written: first f, then p.
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  ASSERT_EQ(f2.Load(&l), IO_OK);
  l.CloseChunk();
  ASSERT_EQ(l.OpenChunk(), IO_OK);
  ASSERT_EQ(p2.Load(&l), IO_OK);
  l.CloseChunk();
  for (TimeValue t = -100; t <= 600; t += 20) {
    // Compared exactly, so any precision lost in saving shows up. The samples also run past the
    // first and last keys.
    EXPECT_EQ(f2.Eval(t), f.Eval(t)) << "t " << t;
    EXPECT_EQ(p2.Eval(t), p.Eval(t)) << "t " << t;
  }
}

TEST(RotationControl, InterpolatesAlongTheShortestArc) {
  RotationControl r;
  r.AddKey(0, Quat());
  r.AddKey(100, Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1)));
  struct Case {
    TimeValue t;
    float angle;
  } cases[] = {{-10, 0}, {0, 0}, {50, kPi / 4}, {100, kPi / 2}, {500, kPi / 2}};
  // The x axis turned by the angle must land on (cos, sin, 0), which checks the direction of the
  // turn as well as its size.
  for (const Case& c : cases)
    ExpectNear(Point3(1, 0, 0) * r.Eval(c.t).ToMatrix(),
               Point3(std::cos(c.angle), std::sin(c.angle), 0), 1e-5f, "t " + std::to_string(c.t));
  // Smooth keys ease in and out: the rotation moves less than linearly near the keys.
  RotationControl s;
  s.AddKey(0, Quat(), KeyInterp::Smooth);
  s.AddKey(100, Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1)), KeyInterp::Smooth);
  Point3 early = Point3(1, 0, 0) * s.Eval(10).ToMatrix();
  // A linear track would have turned 9 degrees by t 10, a tenth of the 90.
  EXPECT_LT(std::atan2(early.y, early.x), kPi / 2 * 0.1f);
  Point3 mid = Point3(1, 0, 0) * s.Eval(50).ToMatrix();
  // Easing is the same at both ends, so halfway in time is still 45 degrees.
  EXPECT_NEAR(std::atan2(mid.y, mid.x), kPi / 4, 1e-4f);
}

TEST(PRSControl, ScaleThenRotationThenPosition) {
  PRSControl prs;
  prs.Position()->AddKey(0, Point3(10, 0, 0));
  prs.Position()->AddKey(100, Point3(20, 0, 0));
  prs.Rotation()->constant = Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1));
  Point3 two(2, 2, 2);
  prs.ScaleTrack()->SetValue(0, &two);
  Matrix3 m;  // parent: identity
  Interval valid = FOREVER;
  prs.GetValue(50, &m, valid);
  // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved by the 15 that the position
  // track gives at t 50. Another order would scale or turn the offset too.
  ExpectNear(Point3(1, 0, 0) * m, Point3(15, 2, 0), 1e-5f, "local transform");
  // Scale and rotation are constant; the moving position alone cuts the interval to one instant.
  EXPECT_EQ(valid, Interval(50, 50));
  // Under a parent the local transform comes first.
  Matrix3 withParent = TransMatrix(Point3(0, 0, 100));
  valid = FOREVER;
  // The matrix is input and output: it holds the parent's transform on entry and the combined one
  // on return.
  prs.GetValue(0, &withParent, valid);
  ExpectNear(Point3(1, 0, 0) * withParent, Point3(10, 2, 100), 1e-5f, "under a parent");
}

TEST(PRSControl, LookAtTurnsMinusZTowardsTheTarget) {
  struct Case {
    Point3 eye, target, up;
    float roll;
  } cases[] = {
      {{0, 0, 0}, {0, 10, 0}, {0, 0, 1}, 0},
      {{5, 5, 5}, {0, 0, 0}, {0, 0, 1}, 0},
      {{0, 0, 10}, {0, 0, 0}, {0, 0, 1}, 0},  // looking along the up vector
      {{1, 2, 3}, {-4, 0, 3}, {0, 0, 1}, 0.5f},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    INode eye, target;
    // The position track has no keys, so this sets its constant and the time does not matter.
    target.GetTMController()->Position()->SetValue(0, const_cast<Point3*>(&c.target));
    eye.GetTMController()->Position()->SetValue(0, const_cast<Point3*>(&c.eye));
    eye.GetTMController()->lookAtTarget = &target;
    eye.GetTMController()->lookAtUp = c.up;
    eye.GetTMController()->roll = c.roll;
    const Matrix3 tm = eye.GetNodeTM(0);
    const std::string what = "case " + std::to_string(i);
    // Row 2 is the node's z axis in world space; the view runs along its negative.
    ExpectNear(-tm.GetRow(2), Normalize(c.target - c.eye), 1e-5f, what + " view axis");
    ExpectNear(tm.GetTrans(), c.eye, 1e-5f, what + " position");
    // Determinant 1 without parity means a rotation with no scale and no mirroring, also when view
    // and up are parallel.
    EXPECT_NEAR(std::fabs(tm.Determinant()), 1.0f, 1e-5f) << what;
    EXPECT_FALSE(tm.Parity()) << what;
    // Roll tips the up axis on purpose, and near the up vector there is no clear up direction, so
    // both cases are left out.
    if (c.roll == 0 && std::fabs(Normalize(c.target - c.eye) % c.up) < 0.99f) {
      EXPECT_GT(tm.GetRow(1) % c.up, 0.0f) << what << ": up stays up";
    }
  }
  // A target on the eye gives no direction; the transform stays a plain placement.
  INode eye, target;
  eye.GetTMController()->lookAtTarget = &target;
  const Matrix3 tm = eye.GetNodeTM(0);
  EXPECT_TRUE(tm.IsIdentity());
}

}  // namespace
