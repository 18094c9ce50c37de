// Geometry and small value types of the host SDK: points, 4x3 matrices, boxes, colours, bit
// arrays, tables and strings, barycentric coordinates and bump vectors.
//
// Every plug-in and the host application use these types by value. Matrices follow the host's
// row-vector convention: a point is transformed as p * M, so A * B applies A first, then B.
// All arithmetic is single precision, as the host's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/core.h"

using DWORD = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UBYTE = uint8_t;
using BOOL = int;

// Packs 8-bit red, green and blue into the host's 32-bit colour word (red in the low byte).
constexpr DWORD RGB(int r, int g, int b) {
  return DWORD(r & 0xff) | (DWORD(g & 0xff) << 8) | (DWORD(b & 0xff) << 16);
}
constexpr int GetRValue(DWORD c) { return int(c & 0xff); }
constexpr int GetGValue(DWORD c) { return int((c >> 8) & 0xff); }
constexpr int GetBValue(DWORD c) { return int((c >> 16) & 0xff); }

// ---------------------------------------------------------------------------------------------
// Point2 / Point3 / Point4

struct Point2 {
  float x = 0, y = 0;
  Point2() = default;
  constexpr Point2(float x_, float y_) : x(x_), y(y_) {}
  Point2 operator+(const Point2& b) const { return {x + b.x, y + b.y}; }
  Point2 operator-(const Point2& b) const { return {x - b.x, y - b.y}; }
  Point2 operator*(float f) const { return {x * f, y * f}; }
  float& operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }
};

struct Point3 {
  float x = 0, y = 0, z = 0;
  Point3() = default;
  constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  explicit Point3(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  Point3 operator-() const { return {-x, -y, -z}; }
  Point3 operator+(const Point3& b) const { return {x + b.x, y + b.y, z + b.z}; }
  Point3 operator-(const Point3& b) const { return {x - b.x, y - b.y, z - b.z}; }
  Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
  Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
  // Component-wise product.
  Point3 operator*(const Point3& b) const { return {x * b.x, y * b.y, z * b.z}; }
  Point3& operator+=(const Point3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Point3& operator-=(const Point3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Point3& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  Point3& operator/=(float f) {
    x /= f;
    y /= f;
    z /= f;
    return *this;
  }
  bool operator==(const Point3& b) const { return x == b.x && y == b.y && z == b.z; }
  bool operator!=(const Point3& b) const { return !(*this == b); }

  // Dot product.
  float operator%(const Point3& b) const { return x * b.x + y * b.y + z * b.z; }
  // Cross product.
  Point3 operator^(const Point3& b) const {
    return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
  }
  float LengthSquared() const { return x * x + y * y + z * z; }
  float Length() const { return std::sqrt(LengthSquared()); }
};

inline Point3 operator*(float f, const Point3& p) { return p * f; }
inline float DotProd(const Point3& a, const Point3& b) { return a % b; }
inline Point3 CrossProd(const Point3& a, const Point3& b) { return a ^ b; }
inline float Length(const Point3& p) { return p.Length(); }
// The unit vector in the direction of p; the zero vector stays zero.
inline Point3 Normalize(const Point3& p) {
  float l = p.Length();
  return l != 0.0f ? p / l : p;
}
// Normalisation through the reciprocal square root, as the host's quick variant; the result
// differs from Normalize only in the last bits.
inline Point3 FNormalize(const Point3& p) {
  float l2 = p.LengthSquared();
  return l2 != 0.0f ? p * (1.0f / std::sqrt(l2)) : p;
}

struct Point4 {
  float x = 0, y = 0, z = 0, w = 0;
  Point4() = default;
  constexpr Point4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

// ---------------------------------------------------------------------------------------------
// Matrix3: a 4x3 affine matrix; rows 0..2 are the axes, row 3 the translation.

struct Matrix3 {
  float m[4][3];

  // Identity.
  Matrix3() { IdentityMatrix(); }
  explicit Matrix3(bool identity) {
    if (identity)
      IdentityMatrix();
    else
      Zero();
  }
  Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3) {
    SetRow(0, r0);
    SetRow(1, r1);
    SetRow(2, r2);
    SetRow(3, r3);
  }

  void IdentityMatrix() {
    std::memset(m, 0, sizeof m);
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
  }
  void Zero() { std::memset(m, 0, sizeof m); }
  bool IsIdentity() const;

  Point3 GetRow(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
  void SetRow(int i, const Point3& p) {
    m[i][0] = p.x;
    m[i][1] = p.y;
    m[i][2] = p.z;
  }
  Point3 GetColumn3(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  Point3 GetTrans() const { return GetRow(3); }
  void SetTrans(const Point3& p) { SetRow(3, p); }
  void NoTrans() { SetRow(3, Point3(0, 0, 0)); }
  void NoScale();  // normalises the three axis rows
  void Translate(const Point3& p) { SetRow(3, GetRow(3) + p); }
  void Scale(const Point3& s);  // post-multiplies by a scale
  void RotateX(float a);        // post-multiplies by a rotation about x (radians)
  void RotateY(float a);
  void RotateZ(float a);

  // Determinant of the 3x3 part; negative for a mirroring transform.
  float Determinant() const;
  // 1 when the transform mirrors: (row0 x row1) . row2 < 0.
  bool Parity() const;

  Matrix3 operator*(const Matrix3& b) const;
  Matrix3& operator*=(const Matrix3& b) { return *this = *this * b; }
  bool operator==(const Matrix3& b) const { return std::memcmp(m, b.m, sizeof m) == 0; }
};

// p * M: transforms a point (rotation, scale and translation).
inline Point3 operator*(const Point3& p, const Matrix3& a) {
  return {p.x * a.m[0][0] + p.y * a.m[1][0] + p.z * a.m[2][0] + a.m[3][0],
          p.x * a.m[0][1] + p.y * a.m[1][1] + p.z * a.m[2][1] + a.m[3][1],
          p.x * a.m[0][2] + p.y * a.m[1][2] + p.z * a.m[2][2] + a.m[3][2]};
}
// Transforms a vector: rotation and scale only.
inline Point3 VectorTransform(const Matrix3& a, const Point3& p) {
  return {p.x * a.m[0][0] + p.y * a.m[1][0] + p.z * a.m[2][0],
          p.x * a.m[0][1] + p.y * a.m[1][1] + p.z * a.m[2][1],
          p.x * a.m[0][2] + p.y * a.m[1][2] + p.z * a.m[2][2]};
}
inline Point3 VectorTransform(const Point3& p, const Matrix3& a) { return VectorTransform(a, p); }

// The inverse of an affine matrix. A singular matrix yields the identity.
Matrix3 Inverse(const Matrix3& m);
// Builders.
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotateXMatrix(float a);
Matrix3 RotateYMatrix(float a);
Matrix3 RotateZMatrix(float a);

// ---------------------------------------------------------------------------------------------
// Quaternions (rotation keys of node animation).

struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  Quat() = default;
  constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  // Rotation by angle (radians) about a unit axis.
  static Quat FromAngleAxis(float angle, const Point3& axis);
  // Rotation from Euler angles in degrees, applied x, then y, then z.
  static Quat FromEulerDegrees(const Point3& xyz);
  Quat operator*(const Quat& b) const;  // this rotation followed by b
  Quat Normalized() const;
  Matrix3 ToMatrix() const;
};
// Spherical linear interpolation, taking the shorter arc.
Quat Slerp(const Quat& a, const Quat& b, float t);

// ---------------------------------------------------------------------------------------------
// Box3: an axis-aligned box; empty after Init().

struct Box3 {
  Point3 pmin, pmax;
  Box3() { Init(); }
  Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
  void Init() {
    pmin = Point3(1e30f, 1e30f, 1e30f);
    pmax = Point3(-1e30f, -1e30f, -1e30f);
  }
  bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
  Point3 Min() const { return pmin; }
  Point3 Max() const { return pmax; }
  Point3 Center() const { return (pmin + pmax) * 0.5f; }
  Point3 Width() const { return pmax - pmin; }
  // Corner i: bit 0 selects max x, bit 1 max y, bit 2 max z.
  Point3 operator[](int i) const {
    return {(i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y, (i & 4) ? pmax.z : pmin.z};
  }
  Box3& operator+=(const Point3& p);
  Box3& operator+=(const Box3& b);
  // Grows the box by d on every side.
  void EnlargeBy(float d) {
    pmin -= Point3(d, d, d);
    pmax += Point3(d, d, d);
  }
  bool Contains(const Point3& p) const {  // closed box
    return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
           p.z <= pmax.z;
  }
};
// The box of the eight transformed corners; an empty box stays empty.
Box3 operator*(const Box3& b, const Matrix3& m);

// ---------------------------------------------------------------------------------------------
// Colours

struct Color {
  float r = 0, g = 0, b = 0;
  Color() = default;
  constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
  // From the host's packed 32-bit colour word.
  explicit Color(DWORD rgb)
      : r(GetRValue(rgb) / 255.0f), g(GetGValue(rgb) / 255.0f), b(GetBValue(rgb) / 255.0f) {}
  explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
  float& operator[](int i) { return (&r)[i]; }
  float operator[](int i) const { return (&r)[i]; }
  Color operator+(const Color& c) const { return {r + c.r, g + c.g, b + c.b}; }
  Color operator-(const Color& c) const { return {r - c.r, g - c.g, b - c.b}; }
  Color operator*(const Color& c) const { return {r * c.r, g * c.g, b * c.b}; }
  Color operator*(float f) const { return {r * f, g * f, b * f}; }
  Color operator/(float f) const { return {r / f, g / f, b / f}; }
  Color operator-() const { return {-r, -g, -b}; }
  Color& operator+=(const Color& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    return *this;
  }
  Color& operator-=(const Color& c) {
    r -= c.r;
    g -= c.g;
    b -= c.b;
    return *this;
  }
  Color& operator*=(const Color& c) {
    r *= c.r;
    g *= c.g;
    b *= c.b;
    return *this;
  }
  Color& operator*=(float f) {
    r *= f;
    g *= f;
    b *= f;
    return *this;
  }
  bool operator==(const Color& c) const { return r == c.r && g == c.g && b == c.b; }
  bool operator!=(const Color& c) const { return !(*this == c); }
  void Black() { r = g = b = 0.0f; }
  void White() { r = g = b = 1.0f; }
  // Every channel into 0..1.
  void ClampMinMax();
  void ClampMax();
  void ClampMin();
  float MaxComponent() const { return std::fmax(r, std::fmax(g, b)); }
  float MinComponent() const { return std::fmin(r, std::fmin(g, b)); }
  // Packs into the host's 32-bit colour word (each channel clamped and scaled to 0..255).
  DWORD ToRGB() const;
};
inline Color operator*(float f, const Color& c) { return c * f; }

struct AColor {
  float r = 0, g = 0, b = 0, a = 0;
  AColor() = default;
  constexpr AColor(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  AColor(const Color& c, float a_ = 1.0f) : r(c.r), g(c.g), b(c.b), a(a_) {}
  float& operator[](int i) { return (&r)[i]; }
  float operator[](int i) const { return (&r)[i]; }
  explicit operator Color() const { return {r, g, b}; }
  AColor operator+(const AColor& c) const { return {r + c.r, g + c.g, b + c.b, a + c.a}; }
  AColor operator-(const AColor& c) const { return {r - c.r, g - c.g, b - c.b, a - c.a}; }
  AColor operator*(const AColor& c) const { return {r * c.r, g * c.g, b * c.b, a * c.a}; }
  AColor operator*(float f) const { return {r * f, g * f, b * f, a * f}; }
  AColor& operator+=(const AColor& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    a += c.a;
    return *this;
  }
  AColor& operator*=(float f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
    return *this;
  }
  bool operator==(const AColor& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  void Black() {
    r = g = b = 0.0f;
    a = 1.0f;
  }
  // Every channel, alpha included, into 0..1.
  void ClampMinMax();
};
inline AColor operator*(float f, const AColor& c) { return c * f; }

// A bitmap pixel: four 16-bit channels.
struct BMM_Color_64 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  BMM_Color_64() = default;
  constexpr BMM_Color_64(uint16_t r_, uint16_t g_, uint16_t b_, uint16_t a_)
      : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const BMM_Color_64& c) const {
    return r == c.r && g == c.g && b == c.b && a == c.a;
  }
};
static_assert(sizeof(BMM_Color_64) == 8);

// ---------------------------------------------------------------------------------------------
// BitArray: a sized set of bits.

class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) { SetSize(n); }
  // Resizes; with save the existing bits are kept, new bits are clear.
  void SetSize(int n, bool save = false);
  int GetSize() const { return size_; }
  void ClearAll() { std::fill(words_.begin(), words_.end(), 0u); }
  void SetAll();
  void Set(int i) {
    assert1(i >= 0 && i < size_);
    words_[i >> 5] |= 1u << (i & 31);
  }
  void Clear(int i) {
    assert1(i >= 0 && i < size_);
    words_[i >> 5] &= ~(1u << (i & 31));
  }
  void Set(int i, bool v) { v ? Set(i) : Clear(i); }
  bool operator[](int i) const {
    assert1(i >= 0 && i < size_);
    return (words_[i >> 5] >> (i & 31)) & 1u;
  }
  int NumberSet() const;
  bool IsEmpty() const { return NumberSet() == 0; }
  BitArray& operator|=(const BitArray& b);
  BitArray& operator&=(const BitArray& b);
  bool operator==(const BitArray& b) const { return size_ == b.size_ && words_ == b.words_; }

 private:
  // Clears the bits of the last word that lie beyond the size, so counts and comparisons only
  // see bits inside the array.
  void MaskTail();
  std::vector<uint32_t> words_;
  int size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Tab: the host's table of plain values. Indexing outside the table raises the host assertion.

template <typename T>
class Tab {
 public:
  int Count() const { return int(items_.size()); }
  void SetCount(int n) { items_.resize(size_t(n < 0 ? 0 : n)); }
  void ZeroCount() { items_.clear(); }
  void Resize(int n) { items_.reserve(size_t(n)); }
  // Appends num items; returns the index of the first one.
  int Append(int num, const T* el, int /*allocExtra*/ = 0) {
    assert1(num >= 0);
    int at = Count();
    items_.insert(items_.end(), el, el + num);
    return at;
  }
  int Append(const T& el) {
    items_.push_back(el);
    return Count() - 1;
  }
  int Insert(int at, int num, const T* el) {
    assert1(at >= 0 && at <= Count() && num >= 0);
    items_.insert(items_.begin() + at, el, el + num);
    return at;
  }
  // Deletes num items starting at start; returns the new count.
  int Delete(int start, int num) {
    assert1(start >= 0 && num >= 0 && start + num <= Count());
    items_.erase(items_.begin() + start, items_.begin() + start + num);
    return Count();
  }
  T& operator[](int i) {
    assert1(i >= 0 && i < Count());
    return items_[size_t(i)];
  }
  const T& operator[](int i) const {
    assert1(i >= 0 && i < Count());
    return items_[size_t(i)];
  }
  T* Addr(int i) { return items_.data() + i; }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + items_.size(); }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + items_.size(); }

 private:
  std::vector<T> items_;
};

// ---------------------------------------------------------------------------------------------
// Strings

class CStr : public std::string {
 public:
  using std::string::string;
  CStr() = default;
  CStr(const std::string& s) : std::string(s) {}
  operator const char*() const { return c_str(); }
  int Length() const { return int(size()); }
  CStr& printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// A table of names; FindName answers the index or -1.
class NameTab {
 public:
  int AddName(const char* n) {
    names_.emplace_back(n ? n : "");
    return Count() - 1;
  }
  int FindName(const char* n) const;
  int Count() const { return int(names_.size()); }
  const char* operator[](int i) const {
    assert1(i >= 0 && i < Count());
    return names_[size_t(i)].c_str();
  }
  void ZeroCount() { names_.clear(); }

 private:
  std::vector<std::string> names_;
};

// ---------------------------------------------------------------------------------------------
// Helpers

// Barycentric coordinates of p with respect to the triangle (p0, p1, p2), computed in the plane
// of the triangle's dominant projection. A degenerate triangle yields (-1, -1, -1).
Point3 BaryCoords(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p);
// The two axes of the plane a triangle with normal n projects on best (it is largest there),
// the third dropped: BaryCoords solves in them, and whatever must answer exactly as BaryCoords
// does projects on the same two.
inline void LargestProjectionAxes(const Point3& n, int& i0, int& i1) {
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= ay && ax >= az) {
    i0 = 1;
    i1 = 2;
  } else if (ay >= az) {
    i0 = 0;
    i1 = 2;
  } else {
    i0 = 0;
    i1 = 1;
  }
}

// Bump basis vectors: for a face with texture vertices tv[3] and positions v[3], the direction of
// growing u, v and w in space (dP[0], dP[1], dP[2]), not normalised.
void ComputeBumpVectors(const Point3 tv[3], const Point3 v[3], Point3 dP[3]);
