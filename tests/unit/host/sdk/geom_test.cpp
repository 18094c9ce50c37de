/*
 * Checks the host's maths types and containers: matrices, boxes, quaternions, bit arrays, tables,
 * names and colours. Points are row vectors, so a product applies its left operand first; the
 * matrix, quaternion and Euler tests all rest on this. Results are mostly compared with
 * hand-worked points or with a second way to build the same transform, within a float tolerance.
 * The table test uses the capture fixture, because an index out of range raises the host's
 * assertion.
 */
#include "host/geom.h"

#include <gtest/gtest.h>

#include <cmath>

#include "veltra_test/geom_expect.h"
#include "veltra_test/host_capture.h"

namespace {

using veltra::test::ExpectNear;
using veltra::test::HostAssertion;
using veltra::test::HostCaptureTest;

constexpr float kPi = 3.14159265358979f;

Matrix3 Shear() {
  Matrix3 m;
  // Row 1 is where the y axis goes, so (0, 1, 0) becomes (0.5, 1, 0). The rows are no longer
  // perpendicular, and a transpose would not do as the inverse.
  m.SetRow(1, Point3(0.5f, 1, 0));
  return m;
}

TEST(Matrix3, CompositionAppliesLeftOperandFirst) {
  // Row vectors: p * (A * B) is p moved by A, then by B.
  const Matrix3 move = TransMatrix(Point3(1, 0, 0));
  const Matrix3 turn = RotateZMatrix(kPi / 2);
  // The origin moves to (1, 0, 0) and is then turned to (0, 1, 0). The other way round, the turn
  // leaves the origin in place and just the move shows.
  ExpectNear(Point3(0, 0, 0) * (move * turn), Point3(0, 1, 0), 1e-6f, "move then turn");
  ExpectNear(Point3(0, 0, 0) * (turn * move), Point3(1, 0, 0), 1e-6f, "turn then move");
  const Point3 p(0.3f, -2, 5);
  const Matrix3 scale = ScaleMatrix(Point3(2, 3, 4));
  ExpectNear(p * (scale * turn * move), ((p * scale) * turn) * move, 1e-5f, "associativity");
}

TEST(Matrix3, RotationsAreRightHanded) {
  struct Case {
    Matrix3 m;
    Point3 from, to;
  } cases[] = {
      {RotateXMatrix(kPi / 2), {0, 1, 0}, {0, 0, 1}},
      {RotateYMatrix(kPi / 2), {0, 0, 1}, {1, 0, 0}},
      {RotateZMatrix(kPi / 2), {1, 0, 0}, {0, 1, 0}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ExpectNear(cases[i].from * cases[i].m, cases[i].to, 1e-6f, "case " + std::to_string(i));
    // Starts as the identity, so after one in-place turn it must equal the matrix built directly.
    Matrix3 post;
    if (i == 0) post.RotateX(kPi / 2);
    if (i == 1) post.RotateY(kPi / 2);
    if (i == 2) post.RotateZ(kPi / 2);
    ExpectNear(post, cases[i].m, 1e-6f, "in-place rotation, case " + std::to_string(i));
  }
}

TEST(Matrix3, InverseUndoesTheTransform) {
  const Matrix3 cases[] = {
      Matrix3(),
      TransMatrix(Point3(5, -3, 2)),
      ScaleMatrix(Point3(2, 0.5f, 10)),
      RotateXMatrix(0.3f) * RotateYMatrix(-1.1f) * RotateZMatrix(2.0f) *
          TransMatrix(Point3(1, 2, 3)),
      ScaleMatrix(Point3(-1, 1, 1)) * TransMatrix(Point3(0, 4, 0)),  // mirror
      Shear() * RotateZMatrix(0.7f) * TransMatrix(Point3(-8, 0, 1)),
      ScaleMatrix(Point3(1e-3f, 1e3f, 1)) * TransMatrix(Point3(100, 100, 100)),
  };
  const Point3 points[] = {{0, 0, 0}, {1, 2, 3}, {-7, 0.5f, 40}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Matrix3 inv = Inverse(cases[i]);
    // Both products are checked, since rounding can spoil one side more than the other, as with
    // the scales 1e-3 and 1e3 in the last case.
    ExpectNear(cases[i] * inv, Matrix3(), 1e-4f, "M * inv(M), case " + std::to_string(i));
    ExpectNear(inv * cases[i], Matrix3(), 1e-4f, "inv(M) * M, case " + std::to_string(i));
    for (const Point3& p : points)
      ExpectNear(p * cases[i] * inv, p, 1e-3f, "round trip, case " + std::to_string(i));
  }
}

TEST(Matrix3, SingularInverseIsIdentityAndParityShowsMirrors) {
  // A scale of 0 in y makes the determinant 0. The answer is then the identity, not infinities, so
  // a caller can't tell it from a real inverse by the result alone.
  EXPECT_TRUE(Inverse(ScaleMatrix(Point3(1, 0, 1))).IsIdentity());
  EXPECT_FALSE(RotateZMatrix(1.0f).Parity());
  EXPECT_TRUE(ScaleMatrix(Point3(1, -1, 1)).Parity());
  EXPECT_NEAR(ScaleMatrix(Point3(2, 3, 4)).Determinant(), 24.0f, 1e-5f);
}

TEST(Box3, TransformBoundsTheTransformedCorners) {
  const Box3 unit(Point3(0, 0, 0), Point3(1, 1, 1));
  // A unit square turned by 45 degrees has corners at (h, h), (-h, h) and (0, 2h), with h about
  // 0.707. That gives the box from (-h, 0) to (h, 2h).
  const float h = std::sqrt(0.5f);
  struct Case {
    Matrix3 m;
    Point3 min, max;
  } cases[] = {
      {TransMatrix(Point3(1, 2, 3)), {1, 2, 3}, {2, 3, 4}},
      {ScaleMatrix(Point3(-2, 1, 1)), {-2, 0, 0}, {0, 1, 1}},
      {RotateZMatrix(kPi / 4), {-h, 0, 0}, {h, 2 * h, 1}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Moving just the min and max corners would not do: a scale of -2 swaps them in x, and under a
    // rotation other corners stick out furthest.
    Box3 b = unit * cases[i].m;
    ExpectNear(b.Min(), cases[i].min, 1e-5f, "min, case " + std::to_string(i));
    ExpectNear(b.Max(), cases[i].max, 1e-5f, "max, case " + std::to_string(i));
  }
  // An empty box must stay empty; it has no corners to move.
  EXPECT_TRUE((Box3() * TransMatrix(Point3(1, 1, 1))).IsEmpty());
  Box3 grown;
  grown += Box3();  // an empty box adds nothing
  EXPECT_TRUE(grown.IsEmpty());
  grown += Point3(1, -1, 2);
  grown += unit;
  // The union of the point (1, -1, 2) and the unit box is exact, so the tolerance is 0.
  ExpectNear(grown.Min(), Point3(0, -1, 0), 0, "union min");
  ExpectNear(grown.Max(), Point3(1, 1, 2), 0, "union max");
}

TEST(Quat, MatrixAgreesWithRotationMatrices) {
  ExpectNear(Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1)).ToMatrix(), RotateZMatrix(kPi / 2),
             1e-6f, "90 degrees about z");
  // The axis has length 2; FromAngleAxis must normalise it, or the matrix would not be a pure
  // rotation.
  ExpectNear(Quat::FromAngleAxis(-0.4f, Point3(0, 2, 0)).ToMatrix(), RotateYMatrix(-0.4f), 1e-6f,
             "unnormalised axis");
  // Composition in application order, like matrices.
  const Quat qs[] = {Quat::FromAngleAxis(0.5f, Point3(1, 0, 0)),
                     Quat::FromAngleAxis(1.2f, Point3(0, 1, 1)),
                     Quat::FromAngleAxis(-2.0f, Point3(1, -1, 0.3f))};
  // All nine pairs are tried in both orders, so a product with swapped operands can't pass.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      ExpectNear((qs[a] * qs[b]).ToMatrix(), qs[a].ToMatrix() * qs[b].ToMatrix(), 1e-5f,
                 "product " + std::to_string(a) + "," + std::to_string(b));
}

TEST(Quat, EulerAnglesApplyXThenYThenZ) {
  const Point3 cases[] = {{90, 0, 0}, {0, 0, 45}, {30, -60, 120}, {180, 10, -5}};
  for (const Point3& e : cases) {
    const float d = kPi / 180;
    // The product reads from left to right: x first, then y, then z.
    Matrix3 expected = RotateXMatrix(e.x * d) * RotateYMatrix(e.y * d) * RotateZMatrix(e.z * d);
    ExpectNear(
        Quat::FromEulerDegrees(e).ToMatrix(), expected, 1e-5f,
        "euler " + std::to_string(e.x) + "," + std::to_string(e.y) + "," + std::to_string(e.z));
  }
}

TEST(Quat, SlerpTakesTheShorterArc) {
  const Quat a = Quat::FromAngleAxis(0, Point3(0, 0, 1));
  const Quat b = Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1));
  ExpectNear(Slerp(a, b, 0.5f).ToMatrix(), RotateZMatrix(kPi / 4), 1e-5f, "halfway");
  ExpectNear(Slerp(a, b, 0.0f).ToMatrix(), a.ToMatrix(), 1e-6f, "start");
  ExpectNear(Slerp(a, b, 1.0f).ToMatrix(), b.ToMatrix(), 1e-6f, "end");
  // -b is the same rotation: the path must still be the 45 degree one, not the long way round.
  const Quat nb(-b.x, -b.y, -b.z, -b.w);
  // Without flipping the sign, the halfway point would be a turn of -135 degrees instead of 45.
  ExpectNear(Slerp(a, nb, 0.5f).ToMatrix(), RotateZMatrix(kPi / 4), 1e-5f, "negated end");
}

TEST(BitArray, SetClearCountAndResize) {
  // The sizes lie on and around 32 and 64, where storage in whole words has no spare bits, or
  // many, in the last word.
  for (int n : {1, 31, 32, 33, 64, 65, 100}) {
    BitArray b(n);
    EXPECT_EQ(b.NumberSet(), 0) << "size " << n;
    b.SetAll();
    // Spare bits must not be counted: size 33 gives 33, not 64.
    EXPECT_EQ(b.NumberSet(), n) << "size " << n;
    b.Clear(n - 1);
    EXPECT_FALSE(b[n - 1]) << "size " << n;
    EXPECT_EQ(b.NumberSet(), n - 1) << "size " << n;
    // Growing with save keeps the bits and adds clear ones.
    b.SetSize(n + 40, true);
    EXPECT_EQ(b.NumberSet(), n - 1) << "size " << n;
    EXPECT_FALSE(b[n + 39]) << "size " << n;
    // Shrinking drops the bits beyond the new size.
    b.SetAll();
    b.SetSize(n, true);
    b.SetSize(n + 5, true);
    // All n + 40 bits were set before shrinking. The count of n after growing by 5 shows that the
    // dropped bits came back clear.
    EXPECT_EQ(b.NumberSet(), n) << "size " << n;
  }
}

TEST(BitArray, CombiningKeepsBitsInsideTheSize) {
  BitArray small(3), big(40);
  big.Set(1);
  big.Set(20);
  small |= big;  // bit 20 lies beyond small's size and must not be counted
  EXPECT_EQ(small.NumberSet(), 1);
  EXPECT_TRUE(small[1]);
  BitArray same(3);
  same.Set(1);
  // Equality would fail if bit 20 were still hidden in the storage of small.
  EXPECT_TRUE(small == same);
  BitArray mask(40);
  mask.Set(20);
  big &= mask;
  EXPECT_EQ(big.NumberSet(), 1);
  EXPECT_TRUE(big[20]);
}

TEST_F(HostCaptureTest, TabIndexOutsideTheTableRaisesTheHostAssertion) {
  Tab<int> tab;
  int v[3] = {1, 2, 3};
  tab.Append(3, v);
  EXPECT_EQ(tab[2], 3);
  // Each call is wrapped so that it runs inside the try below and not while the list is built.
  // Delete(2, 2) would reach past the 3 entries, and Insert(4, ...) would leave a gap after them.
  const auto bad = {
      std::function<void()>([&] { (void)tab[3]; }),
      std::function<void()>([&] { (void)tab[-1]; }),
      std::function<void()>([&] { tab.Delete(2, 2); }),
      std::function<void()>([&] { tab.Insert(4, 1, v); }),
  };
  int i = 0;
  for (const auto& f : bad) {
    try {
      f();
      ADD_FAILURE() << "case " << i << ": no assertion";
    } catch (const HostAssertion& a) {
      // The assertion must come from the table's own header, which shows that the check is made
      // there.
      EXPECT_NE(a.file.find("geom.h"), std::string::npos) << "case " << i;
      EXPECT_GT(a.line, 0) << "case " << i;
    }
    ++i;
  }
  // The refused calls have changed nothing; Delete then answers the new count, 2.
  EXPECT_EQ(tab.Count(), 3);
  EXPECT_EQ(tab.Delete(0, 1), 2);
  EXPECT_EQ(tab[0], 2);
}

TEST(Strings, PrintfAndNameTable) {
  CStr s;
  s.printf("%s %04d %.2f", "frame", 7, 0.5);
  EXPECT_EQ(std::string(s), "frame 0007 0.50");
  std::string longText(5000, 'x');
  s.printf("<%s>", longText.c_str());
  // 5000 characters and two brackets: long output must not be cut at a fixed buffer size.
  EXPECT_EQ(s.Length(), 5002);
  NameTab names;
  names.AddName("Box01");
  names.AddName("Sphere01");
  EXPECT_EQ(names.FindName("Sphere01"), 1);
  // Names are matched with case, and both an unknown name and null give -1.
  EXPECT_EQ(names.FindName("box01"), -1);
  EXPECT_EQ(names.FindName(nullptr), -1);
}

TEST(Geometry, BaryCoordsInEveryPlane) {
  struct Tri {
    Point3 a, b, c;
  } tris[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},      // xy plane
      {{0, 0, 0}, {0, 0, 2}, {0, 3, 0}},      // yz plane
      {{1, 5, 1}, {4, 5, 1}, {1, 5, -2}},     // xz plane
      {{0, 0, 0}, {1, 1, 1}, {2, -1, 0.5f}},  // oblique
  };
  // A triangle in one coordinate plane has no area when seen along the other two axes, so a
  // solution that always drops the same axis would fail for some of these.
  for (size_t i = 0; i < std::size(tris); ++i) {
    const Tri& t = tris[i];
    ExpectNear(BaryCoords(t.a, t.b, t.c, t.a), Point3(1, 0, 0), 1e-5f,
               "a, tri " + std::to_string(i));
    ExpectNear(BaryCoords(t.a, t.b, t.c, t.c), Point3(0, 0, 1), 1e-5f,
               "c, tri " + std::to_string(i));
    // The weights 0.2, 0.3 and 0.5 add up to 1 and differ, so mixed-up corners are noticed.
    const Point3 p = t.a * 0.2f + t.b * 0.3f + t.c * 0.5f;
    ExpectNear(BaryCoords(t.a, t.b, t.c, p), Point3(0.2f, 0.3f, 0.5f), 1e-5f,
               "inside, tri " + std::to_string(i));
  }
  // Corners on one line have no area to divide by. The answer is -1 in all three, which real
  // weights can't be, as those add up to 1.
  ExpectNear(BaryCoords(Point3(0, 0, 0), Point3(1, 1, 1), Point3(2, 2, 2), Point3(1, 1, 1)),
             Point3(-1, -1, -1), 0, "degenerate");
}

TEST(Geometry, BumpVectorsFollowTextureAxes) {
  // Texture u runs along x with a scale of 2, v along -y.
  const Point3 v[3] = {{0, 0, 0}, {2, 0, 0}, {0, -1, 0}};
  const Point3 tv[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  Point3 dP[3];
  ComputeBumpVectors(tv, v, dP);
  // One unit of u covers 2 units of x, so the vector has length 2 and is not normalised.
  ExpectNear(dP[0], Point3(2, 0, 0), 1e-6f, "dP/du");
  ExpectNear(dP[1], Point3(0, -1, 0), 1e-6f, "dP/dv");
  EXPECT_LT(dP[2].z, 0);  // face normal direction of the (clockwise in xy) face
}

TEST(Colors, PackedWordRoundTrip) {
  const Color c(1.0f, 0.5f, 0.0f);
  const DWORD w = c.ToRGB();
  // 0.5 * 255 = 127.5 becomes 128, so channels are rounded and not cut off.
  EXPECT_EQ(w, RGB(255, 128, 0));
  const Color back(w);
  EXPECT_NEAR(back.g, 128 / 255.0f, 1e-6f);
  // Channels are clamped before packing, or 2.0 and -1.0 would spill into their neighbours; 0.25 *
  // 255 = 63.75 gives 64.
  EXPECT_EQ(Color(2.0f, -1.0f, 0.25f).ToRGB(), RGB(255, 0, 64));
  AColor a(1.5f, -0.5f, 0.5f, 2.0f);
  // Alpha is clamped like the colour channels, from 2 to 1.
  a.ClampMinMax();
  EXPECT_EQ(a, AColor(1, 0, 0.5f, 1));
}

}  // namespace
