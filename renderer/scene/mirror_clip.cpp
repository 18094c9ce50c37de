/*
 * Cuts camera-space triangles and ray origins against the mirror plane by the sign of z in the
 * mirror frame; points exactly on the plane count as kept.
 */
#include "scene/mirror_clip.h"

namespace veltra {

int clipToMirrorPlane(const MapPassState& state, const Point3 tri[3], Point3 pieces[6]) {
  float d[3];
  int inside = 0;
  for (int k = 0; k < 3; ++k) {
    d[k] = (tri[k] * state.camToMirror).z;
    if (d[k] >= 0.0f) ++inside;
  }
  if (inside == 3) {
    for (int k = 0; k < 3; ++k) pieces[k] = tri[k];
    return 1;
  }
  if (inside == 0) return 0;
  // The polygon of the kept side, in the triangle's vertex order (3 or 4 corners).
  Point3 poly[4];
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    if (d[k] >= 0.0f) poly[n++] = tri[k];
    if ((d[k] >= 0.0f) != (d[j] >= 0.0f)) {
      // The two distances have different signs here, so the divisor cannot be zero; 1 and -3 give
      // t = 0.25.
      const float t = d[k] / (d[k] - d[j]);
      poly[n++] = tri[k] + (tri[j] - tri[k]) * t;
    }
  }
  pieces[0] = poly[0];
  pieces[1] = poly[1];
  pieces[2] = poly[2];
  if (n < 4) return 1;
  pieces[3] = poly[0];
  pieces[4] = poly[2];
  pieces[5] = poly[3];
  return 2;
}

int advanceToMirrorPlane(const MapPassState& state, Point3& p, const Point3& d) {
  const float at = (p * state.camToMirror).z;
  if (at >= 0.0f) return 1;
  const float rate = VectorTransform(state.camToMirror, d).z;
  if (rate <= 0.0f) return 0;
  // With at = -2 and rate = 0.5, p moves 4 units along d.
  p = p + d * (-at / rate);
  return 1;
}

}  // namespace veltra
