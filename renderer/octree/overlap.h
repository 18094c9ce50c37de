// The two overlap tests of the octree build: a triangle against a voxel box, and an instance
// box against a voxel box. Both treat boxes as closed, so a triangle lying exactly on a voxel
// face belongs to both voxels that share the face.
//
// Used only by the build on the main thread; the functions keep their scratch on the stack.
#pragma once

#include "host/geom.h"

namespace veltra {

// 1 when triangle (a, b, c) touches the closed box [lo, hi]: quick rejects on each axis, any
// vertex inside, else a Sutherland-Hodgman clip against the three maximum planes and then the
// three minimum planes that accepts as soon as an edge crossing lies in the box.
int triangleVoxelOverlap(const Point3& a, const Point3& b, const Point3& c, const float box[6]);

// 1 when the voxel box a overlaps the instance box b (both closed).
int boxBoxOverlap(const float a[6], const Box3& b);

}  // namespace veltra
