#include "octree/ray_ops.h"

#include "scene/instance.h"

namespace veltra {

int TriangleHit(const Instance* inst, const TraceRay& ray, int face, float& t, Point3& point,
                Point3& bary) {
  const Mesh* mesh = inst->mesh;
  const Point3& N = mesh->faceNormals[size_t(face)];
  const float d = inst->faceRecords[size_t(face)].d;
  // Parallel to the plane.
  const float nd = N % ray.D;
  if (-PARALLEL_LIMIT < nd && nd < PARALLEL_LIMIT) return 0;
  // Distance to the plane.
  const float th = -(N % ray.P + d) / nd;
  if (th < inst->hitEpsilon) return 0;
  // Inside the triangle.
  const Point3 h = ray.P + ray.D * th;
  Point3 p[3];
  mesh->getFaceVerts(face, p);
  const Point3 b = BaryCoords(p[0], p[1], p[2], h);
  if (!(b.x >= 0.0f && b.x <= 1.0f && b.y >= 0.0f && b.y <= 1.0f && b.z >= 0.0f && b.z <= 1.0f))
    return 0;
  // Wire frame: only a band along the edges is solid.
  if (inst->wire && !(b.x <= 0.01f || b.y <= 0.01f || b.z <= 0.01f)) return 0;
  t = th;
  point = h;
  bary = b;
  return 1;
}

bool faceTwoSided(const Instance* inst, int face) {
  if (inst->twoSided) return true;
  return face < inst->faceTwoSided.GetSize() && inst->faceTwoSided[face];
}

bool faceTransparentOrRefracting(const Instance* inst, int face) {
  if (inst->transparent || (inst->raytraceFlags & RT_REFRACTS)) return true;
  return face < inst->faceTransparent.GetSize() && inst->faceTransparent[face];
}

int BackFacing(const Instance* inst, int face, const Point3& dir, bool backfaceCull) {
  const Point3& N = inst->mesh->faceNormals[size_t(face)];
  const float nd = N % dir;
  const int back = inst->negParity ? (nd <= 0.0f) : (nd > 0.0f);
  // The result is not written into the instance's shared per-face bits: several worker threads
  // test the same faces at once, and a shared bit set would be a data race.
  if (backfaceCull && inst->nodeBackCull && !faceTwoSided(inst, face)) return back;
  return 0;
}

}  // namespace veltra
