// The clipping of a mirror map's pass: while a flat mirror map renders, the scene behind the
// mirror plane must not show in the mirror, so each face drawn by the first-hit pass is first
// cut to the part on the mirror's front side.
#pragma once

#include "host/geom.h"

namespace veltra {

class Instance;

// What the passes read of a running map render (the renderer's mapPassState).
struct MapPassState {
  Instance* owner = nullptr;  // the instance the map is built for (left out of its own map)
  // Mirror maps: camera space of the pass to the mirror frame (z: signed distance from the
  // mirror plane, positive on the side its normal points to). Only the positive side is drawn.
  int clipToMirror = 0;
  Matrix3 camToMirror;
};

// The part of the camera-space triangle tri on the front side of the mirror (z >= 0 in the
// mirror frame) as 0, 1 or 2 triangles into pieces (3 points each). Returns the count.
int clipToMirrorPlane(const MapPassState& state, const Point3 tri[3], Point3 pieces[6]);
// A primary ray of the mirror's pass starts where it crosses to the mirror's front side (origin
// p, unit direction d, camera space; p is moved). Returns 0 when it never reaches that side.
int advanceToMirrorPlane(const MapPassState& state, Point3& p, const Point3& d);

}  // namespace veltra
