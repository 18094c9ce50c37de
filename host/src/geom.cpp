/*
 * Implements the geometry types and small containers: row-vector matrices, quaternions, boxes,
 * colours, bit sets, strings and triangle helpers. Points multiply from the left, so in A * B the
 * matrix A acts first; rows 0 to 2 are the axes and row 3 is the translation. Quaternion products
 * use the same order, so a chain of rotations reads alike in either form. Several degenerate
 * inputs, such as a singular matrix or a triangle without area, return a fixed fallback instead of
 * dividing by zero.
 */
#include "host/geom.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// Matrix3

bool Matrix3::IsIdentity() const {
  // A default-built matrix is the identity; the builders below depend on this and set only the
  // entries that differ.
  Matrix3 id;
  return *this == id;
}

void Matrix3::NoScale() {
  // Only the axis lengths become 1. Skewed axes stay skewed, a mirrored matrix stays mirrored, and
  // the translation is untouched.
  for (int i = 0; i < 3; ++i) SetRow(i, Normalize(GetRow(i)));
}

// Multiplying on the right applies the scale after what the matrix already does, translation
// included: a translation of (1, 0, 0) scaled by 2 becomes (2, 0, 0). The rotations below work the
// same way.
void Matrix3::Scale(const Point3& s) { *this = *this * ScaleMatrix(s); }
void Matrix3::RotateX(float a) { *this = *this * RotateXMatrix(a); }
void Matrix3::RotateY(float a) { *this = *this * RotateYMatrix(a); }
void Matrix3::RotateZ(float a) { *this = *this * RotateZMatrix(a); }

float Matrix3::Determinant() const { return (GetRow(0) ^ GetRow(1)) % GetRow(2); }

// A negative determinant means the matrix mirrors: a scale of (-1, 1, 1) gives -1, while mirroring
// two axes gives +1.
bool Matrix3::Parity() const { return Determinant() < 0.0f; }

Matrix3 Matrix3::operator*(const Matrix3& b) const {
  Matrix3 r(false);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) {
      float v = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
      // Row 3 is a position, so it also picks up b's translation; the axis rows are directions and
      // do not.
      if (i == 3) v += b.m[3][j];
      r.m[i][j] = v;
    }
  }
  return r;
}

Matrix3 Inverse(const Matrix3& a) {
  // Inverse of the 3x3 part by cofactors (in double for accuracy), then the translation.
  const double m00 = a.m[0][0], m01 = a.m[0][1], m02 = a.m[0][2];
  const double m10 = a.m[1][0], m11 = a.m[1][1], m12 = a.m[1][2];
  const double m20 = a.m[2][0], m21 = a.m[2][1], m22 = a.m[2][2];
  const double c00 = m11 * m22 - m12 * m21;
  const double c01 = m12 * m20 - m10 * m22;
  const double c02 = m10 * m21 - m11 * m20;
  const double det = m00 * c00 + m01 * c01 + m02 * c02;
  // A singular matrix yields the identity, which the caller cannot tell from a real result. The
  // test is for exact zero, so a nearly singular matrix gives very large entries.
  if (det == 0.0) return Matrix3();
  const double id = 1.0 / det;
  double inv[3][3];
  inv[0][0] = c00 * id;
  inv[0][1] = (m02 * m21 - m01 * m22) * id;
  inv[0][2] = (m01 * m12 - m02 * m11) * id;
  inv[1][0] = c01 * id;
  inv[1][1] = (m00 * m22 - m02 * m20) * id;
  inv[1][2] = (m02 * m10 - m00 * m12) * id;
  inv[2][0] = c02 * id;
  inv[2][1] = (m01 * m20 - m00 * m21) * id;
  inv[2][2] = (m00 * m11 - m01 * m10) * id;
  Matrix3 r(false);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = float(inv[i][j]);
  // Translation: -t * inv3.
  for (int j = 0; j < 3; ++j) {
    double v = 0.0;
    // A point maps to p * M + t, so going back means subtracting t before applying the inverse,
    // which leaves -t * inverse as the new translation.
    for (int k = 0; k < 3; ++k) v -= double(a.m[3][k]) * inv[k][j];
    r.m[3][j] = float(v);
  }
  return r;
}

Matrix3 TransMatrix(const Point3& p) {
  Matrix3 m;
  m.SetTrans(p);
  return m;
}

Matrix3 ScaleMatrix(const Point3& s) {
  Matrix3 m;
  m.m[0][0] = s.x;
  m.m[1][1] = s.y;
  m.m[2][2] = s.z;
  return m;
}

// Rotations follow the right-handed rule with row vectors: p * RotateZ(a) turns +x towards +y.
Matrix3 RotateXMatrix(float a) {
  Matrix3 m;
  float c = std::cos(a), s = std::sin(a);
  m.m[1][1] = c;
  m.m[1][2] = s;
  m.m[2][1] = -s;
  m.m[2][2] = c;
  return m;
}

Matrix3 RotateYMatrix(float a) {
  Matrix3 m;
  float c = std::cos(a), s = std::sin(a);
  m.m[0][0] = c;
  // The signs are swapped compared with X and Z because a positive turn about Y takes +z towards
  // +x: (0, 0, 1) turned by 90 degrees becomes (1, 0, 0).
  m.m[0][2] = -s;
  m.m[2][0] = s;
  m.m[2][2] = c;
  return m;
}

Matrix3 RotateZMatrix(float a) {
  Matrix3 m;
  float c = std::cos(a), s = std::sin(a);
  m.m[0][0] = c;
  m.m[0][1] = s;
  m.m[1][0] = -s;
  m.m[1][1] = c;
  return m;
}

// ---------------------------------------------------------------------------------------------
// Quat

Quat Quat::FromAngleAxis(float angle, const Point3& axis) {
  Point3 n = Normalize(axis);
  // A quaternion stores half the angle: 90 degrees about Z gives roughly (0, 0, 0.707, 0.707).
  float s = std::sin(angle * 0.5f);
  return Quat(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
}

Quat Quat::FromEulerDegrees(const Point3& xyz) {
  const float d = 3.14159265358979f / 180.0f;
  Quat qx = FromAngleAxis(xyz.x * d, Point3(1, 0, 0));
  Quat qy = FromAngleAxis(xyz.y * d, Point3(0, 1, 0));
  Quat qz = FromAngleAxis(xyz.z * d, Point3(0, 0, 1));
  // The rotation about X is applied first, then Y, then Z, all about fixed axes.
  return qx * qy * qz;
}

// Composition in application order: (a * b) rotates by a, then by b. With the Hamilton product
// H(p, q) meaning "q first, then p", a * b = H(b, a).
Quat Quat::operator*(const Quat& a) const {
  const Quat& p = a;      // applied second
  const Quat& q = *this;  // applied first
  return Quat(
      p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
      p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z);
}

Quat Quat::Normalized() const {
  float l = std::sqrt(x * x + y * y + z * z + w * w);
  // A zero quaternion has no direction, so the default one is returned instead of dividing by
  // zero.
  if (l == 0.0f) return Quat();
  return Quat(x / l, y / l, z / l, w / l);
}

Matrix3 Quat::ToMatrix() const {
  // The formulas below give a pure rotation only for unit length. For 90 degrees about Z, m[0][0]
  // is 0 and m[0][1] is 1, so +x turns to +y as in RotateZMatrix.
  Quat q = Normalized();
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  // Row-vector form of the rotation matrix (the transpose of the column-vector one).
  Matrix3 m;
  m.m[0][0] = 1 - 2 * (yy + zz);
  m.m[0][1] = 2 * (xy + wz);
  m.m[0][2] = 2 * (xz - wy);
  m.m[1][0] = 2 * (xy - wz);
  m.m[1][1] = 1 - 2 * (xx + zz);
  m.m[1][2] = 2 * (yz + wx);
  m.m[2][0] = 2 * (xz + wy);
  m.m[2][1] = 2 * (yz - wx);
  m.m[2][2] = 1 - 2 * (xx + yy);
  return m;
}

Quat Slerp(const Quat& a, const Quat& b0, float t) {
  Quat b = b0;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A quaternion and its negative are the same rotation, so flipping b makes the blend take the
  // shorter way round.
  if (d < 0.0f) {
    d = -d;
    b = Quat(-b.x, -b.y, -b.z, -b.w);
  }
  float wa, wb;
  // For nearly equal rotations sin(th) approaches zero, and rounding could push d above 1, where
  // acos fails. Linear weights avoid both, and the final normalisation restores unit length.
  if (d > 0.9995f) {
    wa = 1.0f - t;
    wb = t;
  } else {
    float th = std::acos(d);
    float s = std::sin(th);
    wa = std::sin((1.0f - t) * th) / s;
    wb = std::sin(t * th) / s;
  }
  return Quat(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb)
      .Normalized();
}

// ---------------------------------------------------------------------------------------------
// Box3

Box3& Box3::operator+=(const Point3& p) {
  pmin.x = std::min(pmin.x, p.x);
  pmin.y = std::min(pmin.y, p.y);
  pmin.z = std::min(pmin.z, p.z);
  pmax.x = std::max(pmax.x, p.x);
  pmax.y = std::max(pmax.y, p.y);
  pmax.z = std::max(pmax.z, p.z);
  return *this;
}

Box3& Box3::operator+=(const Box3& b) {
  // The corners of an empty box are not real points and would distort this one.
  if (b.IsEmpty()) return *this;
  *this += b.pmin;
  *this += b.pmax;
  return *this;
}

Box3 operator*(const Box3& b, const Matrix3& m) {
  Box3 r;
  if (b.IsEmpty()) return r;
  // Rotation can make any corner the extreme one, so all eight are transformed. The result
  // encloses them but may be looser than the contents: a box from -1 to 1 turned 45 degrees about
  // Z spans about -1.414 to 1.414 in x and y.
  for (int i = 0; i < 8; ++i) r += b[i] * m;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Colours

static float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

void Color::ClampMinMax() {
  r = Clamp01(r);
  g = Clamp01(g);
  b = Clamp01(b);
}
void Color::ClampMax() {
  r = std::min(r, 1.0f);
  g = std::min(g, 1.0f);
  b = std::min(b, 1.0f);
}
void Color::ClampMin() {
  r = std::max(r, 0.0f);
  g = std::max(g, 0.0f);
  b = std::max(b, 0.0f);
}
DWORD Color::ToRGB() const {
  // Adding 0.5 rounds to the nearest step: 0.5 becomes 128. Clamping first keeps bright or
  // negative values within 0 to 255.
  return RGB(int(Clamp01(r) * 255.0f + 0.5f), int(Clamp01(g) * 255.0f + 0.5f),
             int(Clamp01(b) * 255.0f + 0.5f));
}

void AColor::ClampMinMax() {
  r = Clamp01(r);
  g = Clamp01(g);
  b = Clamp01(b);
  a = Clamp01(a);
}

// ---------------------------------------------------------------------------------------------
// BitArray

void BitArray::MaskTail() {
  // Clears the unused bits of the last word so that whole words can be counted. A size of 40 uses
  // two words and keeps 8 bits of the second; a multiple of 32 has no unused bits.
  if (size_ % 32 && !words_.empty()) words_.back() &= (1u << (size_ % 32)) - 1u;
}

void BitArray::SetSize(int n, bool save) {
  if (n < 0) n = 0;
  size_t words = size_t((n + 31) / 32);
  if (!save)
    words_.assign(words, 0u);
  else
    words_.resize(words, 0u);
  size_ = n;
  // When the array shrinks, the cut-off bits must be cleared, or they would reappear when it grows
  // again.
  MaskTail();
}

void BitArray::SetAll() {
  std::fill(words_.begin(), words_.end(), 0xffffffffu);
  MaskTail();
}

int BitArray::NumberSet() const {
  int n = 0;
  for (uint32_t w : words_) n += __builtin_popcount(w);
  return n;
}

BitArray& BitArray::operator|=(const BitArray& b) {
  // Bits of a longer b beyond this array's size are dropped.
  for (size_t i = 0; i < words_.size() && i < b.words_.size(); ++i) words_[i] |= b.words_[i];
  // A longer b can share the last word and bring in bits beyond this array's size.
  MaskTail();
  return *this;
}

BitArray& BitArray::operator&=(const BitArray& b) {
  // Positions that b lacks count as zero. No masking is needed, because an AND cannot set a bit.
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= i < b.words_.size() ? b.words_[i] : 0u;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Strings

CStr& CStr::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(s.data(), size_t(n) + 1, fmt, ap2);
  va_end(ap2);
  // The text is built in a separate string first, so an argument may point into this string's own
  // buffer.
  assign(s);
  return *this;
}

int NameTab::FindName(const char* n) const {
  // Null is never found. Otherwise the first exact, case-sensitive match wins.
  if (!n) return -1;
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == n) return int(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Helpers

Point3 BaryCoords(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p) {
  // Project on the plane where the triangle is largest, then solve in 2-D.
  Point3 n = (p1 - p0) ^ (p2 - p0);
  int i0, i1;
  LargestProjectionAxes(n, i0, i1);
  const double ax0 = p0[i0], ay0 = p0[i1];
  const double bx = p1[i0] - ax0, by = p1[i1] - ay0;
  const double cx = p2[i0] - ax0, cy = p2[i1] - ay0;
  const double px = p[i0] - ax0, py = p[i1] - ay0;
  const double det = bx * cy - by * cx;
  // Real coordinates add up to 1, so three times -1 marks a triangle without area.
  if (det == 0.0) return Point3(-1, -1, -1);
  // In projected coordinates, corners (0, 0), (4, 0) and (0, 2) with p at (1, 1) give det = 8, b1
  // = 2/8 and b2 = 4/8, leaving 0.25 for the first corner. A negative weight means p is outside.
  const double b1 = (px * cy - py * cx) / det;
  const double b2 = (bx * py - by * px) / det;
  return Point3(float(1.0 - b1 - b2), float(b1), float(b2));
}

void ComputeBumpVectors(const Point3 tv[3], const Point3 v[3], Point3 dP[3]) {
  // Solve dP/du and dP/dv from the two edges of the face in texture and object space.
  const Point3 e1 = v[1] - v[0], e2 = v[2] - v[0];
  const float du1 = tv[1].x - tv[0].x, dv1 = tv[1].y - tv[0].y;
  const float du2 = tv[2].x - tv[0].x, dv2 = tv[2].y - tv[0].y;
  const float det = du1 * dv2 - du2 * dv1;
  // Texture coordinates that collapse to a line or point give no solution, so the X and Y axes
  // stand in.
  if (det == 0.0f) {
    dP[0] = Point3(1, 0, 0);
    dP[1] = Point3(0, 1, 0);
  } else {
    const float id = 1.0f / det;
    // The result is not normalised: an edge 2 units long that covers 0.5 in u alone gives a vector
    // of length 4.
    dP[0] = (e1 * dv2 - e2 * dv1) * id;
    dP[1] = (e2 * du1 - e1 * du2) * id;
  }
  // The face normal comes from the edges alone; its length is twice the face's area.
  dP[2] = e1 ^ e2;
}
