// Test and benchmark scaffolding for the octree: camera-space meshes (primitives, a tiny OBJ
// reader, midpoint subdivision) and a scene of render instances on a RaytraceRenderer, with
// worldBox and hitEpsilon computed the way instance preparation computes them, thread records
// with their per-frame scratch, and the octree built over them.
//
// Header-only so that bench/micro can include it too.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/raytrace_renderer.h"
#include "octree/ray_ops.h"
#include "octree/scene_octree.h"
#include "scene/instance.h"
#include "scene/placeholder_mtl.h"
#include "state/thread_record.h"

namespace veltra::octree_test {

constexpr float PI = 3.14159265358979f;

inline Mesh* makeMesh(const std::vector<Point3>& verts,
                      const std::vector<std::array<int, 3>>& faces) {
  auto* m = new Mesh();
  m->verts = verts;
  m->faces.resize(faces.size());
  for (size_t f = 0; f < faces.size(); ++f)
    m->faces[f].setVerts(faces[f][0], faces[f][1], faces[f][2]);
  return m;
}

// A grid of nu x nv quads (two triangles each) spanning corner .. corner + u + v.
inline Mesh* gridMesh(const Point3& corner, const Point3& u, const Point3& v, int nu, int nv) {
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) vs.push_back(corner + u * (float(i) / nu) + v * (float(j) / nv));
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const int a = j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
      fs.push_back({a, b, d});
      fs.push_back({a, d, c});
    }
  return makeMesh(vs, fs);
}

// An axis-aligned box from lo to hi (twelve triangles), facing outward, or inward when asked.
inline Mesh* boxMesh(const Point3& lo, const Point3& hi, bool inward = false) {
  std::vector<Point3> vs;
  for (int c = 0; c < 8; ++c)
    vs.push_back(Point3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z));
  const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                       {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::array<int, 3>> fs;
  for (const auto& f : q) {
    if (inward) {
      fs.push_back({f[0], f[2], f[1]});
      fs.push_back({f[0], f[3], f[2]});
    } else {
      fs.push_back({f[0], f[1], f[2]});
      fs.push_back({f[0], f[2], f[3]});
    }
  }
  return makeMesh(vs, fs);
}

inline Mesh* sphereMesh(const Point3& c, float r, int slices, int stacks) {
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  for (int j = 0; j <= stacks; ++j) {
    const float th = PI * float(j) / stacks;
    for (int i = 0; i < slices; ++i) {
      const float ph = 2 * PI * float(i) / slices;
      vs.push_back(
          c + Point3(std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)) * r);
    }
  }
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const int a = j * slices + i, b = j * slices + (i + 1) % slices;
      const int c2 = a + slices, d = b + slices;
      if (j > 0) fs.push_back({a, b, d});
      if (j < stacks - 1) fs.push_back({a, d, c2});
    }
  return makeMesh(vs, fs);
}

inline Mesh* torusMesh(const Point3& c, float R, float r, int nu, int nv) {
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const float u = 2 * PI * float(i) / nu, v = 2 * PI * float(j) / nv;
      vs.push_back(c + Point3((R + r * std::cos(v)) * std::cos(u), r * std::sin(v),
                              (R + r * std::cos(v)) * std::sin(u)));
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const int a = j * nu + i, b = j * nu + (i + 1) % nu;
      const int c2 = ((j + 1) % nv) * nu + i, d = ((j + 1) % nv) * nu + (i + 1) % nu;
      fs.push_back({a, b, d});
      fs.push_back({a, d, c2});
    }
  return makeMesh(vs, fs);
}

// A teapot-like shape: a lathed body with lid knob, a torus-segment handle and a bent spout,
// all in one mesh (overlapping, open parts, like the classic model).
inline Mesh* teapotLikeMesh(const Point3& c, float s, int n) {
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  // Body profile (radius, height).
  const float prof[][2] = {{0.0f, 0.0f}, {0.8f, 0.0f},   {1.0f, 0.3f},  {1.05f, 0.7f}, {0.9f, 1.1f},
                           {0.6f, 1.3f}, {0.15f, 1.35f}, {0.12f, 1.5f}, {0.0f, 1.55f}};
  const int np = int(sizeof prof / sizeof prof[0]);
  for (int j = 0; j < np; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = 2 * PI * float(i) / n;
      vs.push_back(c + Point3(prof[j][0] * std::cos(u), prof[j][1], prof[j][0] * std::sin(u)) * s);
    }
  for (int j = 0; j + 1 < np; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * n + i, b = j * n + (i + 1) % n, c2 = a + n, d = b + n;
      fs.push_back({a, b, d});
      fs.push_back({a, d, c2});
    }
  // Handle: half a torus on the -x side; spout: a tapering bent tube on the +x side.
  auto tube = [&](auto centre, auto radius, int segs, int ring) {
    const int base = int(vs.size());
    for (int k = 0; k <= segs; ++k) {
      const float t = float(k) / segs;
      const Point3 p = centre(t),
                   q = centre(std::min(1.0f, t + 0.01f)) - centre(std::max(0.0f, t - 0.01f));
      const Point3 d = Normalize(q);
      const Point3 e1 = Normalize(d ^ Point3(0, 0, 1)), e2 = d ^ e1;
      for (int i = 0; i < ring; ++i) {
        const float a = 2 * PI * float(i) / ring;
        vs.push_back(c + (p + (e1 * std::cos(a) + e2 * std::sin(a)) * radius(t)) * s);
      }
    }
    for (int k = 0; k < segs; ++k)
      for (int i = 0; i < ring; ++i) {
        const int a = base + k * ring + i, b = base + k * ring + (i + 1) % ring;
        fs.push_back({a, b, b + ring});
        fs.push_back({a, b + ring, a + ring});
      }
  };
  tube([](float t) { return Point3(-1.0f - 0.45f * std::sin(PI * t), 0.35f + 0.8f * t, 0.0f); },
       [](float) { return 0.08f; }, n / 2, 8);
  tube([](float t) { return Point3(0.9f + 0.7f * t, 0.4f + 0.8f * t * t, 0.0f); },
       [](float t) { return 0.2f - 0.12f * t; }, n / 2, 10);
  return makeMesh(vs, fs);
}

// One level of midpoint subdivision: every triangle becomes four.
inline Mesh* subdivide(const Mesh& in) {
  std::vector<Point3> vs = in.verts;
  std::vector<std::array<int, 3>> fs;
  std::map<std::pair<int, int>, int> mid;
  auto midpoint = [&](int a, int b) {
    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto it = mid.find(key);
    if (it != mid.end()) return it->second;
    vs.push_back((vs[size_t(a)] + vs[size_t(b)]) * 0.5f);
    return mid[key] = int(vs.size()) - 1;
  };
  for (const Face& f : in.faces) {
    const int a = int(f.v[0]), b = int(f.v[1]), c = int(f.v[2]);
    const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
    fs.push_back({a, ab, ca});
    fs.push_back({ab, b, bc});
    fs.push_back({ca, bc, c});
    fs.push_back({ab, bc, ca});
  }
  return makeMesh(vs, fs);
}

// The positions and triangles of an OBJ file (polygons fanned), or null when it cannot be read.
inline Mesh* loadObj(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::vector<Point3> vs;
  std::vector<std::array<int, 3>> fs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line[0] == 'v' && line[1] == ' ') {
      Point3 p;
      if (std::sscanf(line.c_str() + 2, "%f %f %f", &p.x, &p.y, &p.z) == 3) vs.push_back(p);
    } else if (line.size() > 2 && line[0] == 'f' && line[1] == ' ') {
      std::istringstream ss(line.substr(2));
      std::string tok;
      std::vector<int> idx;
      while (ss >> tok) {
        const int i = std::atoi(tok.c_str());
        idx.push_back(i > 0 ? i - 1 : int(vs.size()) + i);
      }
      for (size_t k = 1; k + 1 < idx.size(); ++k) fs.push_back({idx[0], idx[k], idx[k + 1]});
    }
  }
  for (const auto& f : fs)
    for (int i : f)
      if (i < 0 || i >= int(vs.size())) return nullptr;
  return vs.empty() || fs.empty() ? nullptr : makeMesh(vs, fs);
}

inline void transformMesh(Mesh& m, const Matrix3& tm) {
  for (Point3& p : m.verts) p = p * tm;
}

// Scales and moves a mesh so that its box is centred on centre with the largest edge size.
inline void fitMesh(Mesh& m, const Point3& centre, float size) {
  Box3 b;
  for (const Point3& p : m.verts) b += p;
  const Point3 w = b.Width();
  const float s = size / std::max(w.x, std::max(w.y, w.z));
  const Point3 c = b.Center();
  for (Point3& p : m.verts) p = centre + (p - c) * s;
}

// A material with a fixed transparency, for shadow tests without a shadow generator.
class GlassMtl : public PlaceholderMtl {
 public:
  explicit GlassMtl(float xp) : PlaceholderMtl(Color(1, 1, 1)), xparency(xp) {}
  float GetXParency(int, BOOL) override { return xparency; }
  ULONG Requirements(int) override { return MTLREQ_TRANSP; }
  float xparency;
};

// Render instances over a renderer, and the octree built on them.
class OctreeScene {
 public:
  explicit OctreeScene(int threads = 1) : r(new RaytraceRenderer()) {
    r->rc.threadCount = threads;
    r->renderingLines = 1;
  }
  ~OctreeScene() {
    if (octree) {
      octree->Free();
      delete octree;
    }
    r->threadRecords.clear();
    r->instanceTable.ZeroCount();
    instances.clear();
    r->DeleteThis();
  }
  OctreeScene(const OctreeScene&) = delete;
  OctreeScene& operator=(const OctreeScene&) = delete;

  // Adds a camera-space mesh as an active instance (the scene takes the mesh).
  Instance* add(Mesh* mesh, const char* name = "object") {
    auto inst = std::make_unique<Instance>(nullptr, &r->view(), r, r->frameMaterialLibrary,
                                           int(instances.size()));
    inst->adoptMesh(std::unique_ptr<Mesh>(mesh));
    inst->meshSpace = MESH_SPACE_CAMERA;
    inst->name = name;
    inst->lastFace = mesh->getNumFaces() - 1;
    inst->lastVertex = mesh->getNumVerts() - 1;
    inst->faceRecords.assign(size_t(mesh->getNumFaces()), FaceRecord());
    mesh->buildNormals();
    inst->computeWorldBox();
    inst->backFacing.SetSize(mesh->getNumFaces());
    Instance* p = inst.get();
    r->instanceTable.Append(p);
    r->instanceCount = r->instanceTable.Count();
    instances.push_back(std::move(inst));
    return p;
  }

  // Replaces the instance's material.
  static void setMaterial(Instance* inst, Mtl* m) {
    if (inst->mtl) inst->mtl->DeleteThis();
    inst->mtl = m;
  }

  // Makes 2 x threads records with their frame scratch, builds the octree; answers Build's result.
  int build(int lights = 2, int depthLevels = 6) {
    if (octree) {
      octree->Free();
      delete octree;
    }
    if (r->threadRecords.empty())
      for (int i = 0; i < 2 * r->rc.threadCount; ++i)
        r->threadRecords.push_back(std::make_unique<ThreadRecord>(r, i));
    for (ThreadRecord* t : r->threadRecords)
      t->allocFrameScratch(r->instanceCount, lights, depthLevels);
    // The scene box as the first-hit pass computes it.
    r->sceneBox = Box3(Point3(1e8f, 1e8f, 1e8f), Point3(-1e8f, -1e8f, -1e8f));
    for (auto& i : instances)
      if (i->active) r->sceneBox += i->worldBox;
    r->sceneBox.EnlargeBy(1e-10f);
    octree = new SceneOctree(r->view(), *r);
    r->octreeVoxelMemory = r->octreeListMemory = 0;
    return octree->Build();
  }

  // A primary ray from origin along dir (normalised).
  static TraceRay ray(const Point3& origin, const Point3& dir) {
    TraceRay t;
    t.P = origin;
    t.D = Normalize(dir);
    return t;
  }

  // Nearest hit of a primary ray on thread 0 (or a secondary ray leaving context).
  int nearest(TraceRay ray, RayHit& out, const RayHit* context = nullptr, int depth = 0) {
    out = RayHit();
    out.depth = depth;
    out.threadIndex = context ? context->threadIndex : 0;
    return octree->NearestHit(ray, context, out);
  }

  RaytraceRenderer* r;
  SceneOctree* octree = nullptr;
  std::vector<std::unique_ptr<Instance>> instances;
};

// Every triangle of every instance tested with TriangleHit: the nearest t > 1e-10 (first listed
// wins ties), in instance order. Answers 1 and fills inst/face/t on a hit.
inline int bruteForceNearest(const OctreeScene& s, const TraceRay& ray, const Instance*& inst,
                             int& face, float& t) {
  float best = NO_HIT_T;
  int found = 0;
  for (const auto& i : s.instances) {
    if (!i->active || !i->objectOctree) continue;
    for (int f = 0; f <= i->lastFace; ++f) {
      float th;
      Point3 p, b;
      if (TriangleHit(i.get(), ray, f, th, p, b) && th > MIN_HIT_T && th < best) {
        best = th;
        inst = i.get();
        face = f;
        found = 1;
      }
    }
  }
  t = best;
  return found;
}

// The Stanford bunny of the glmark2 data package, when it is installed.
inline const char* bunnyPath() { return "/usr/share/glmark2/models/bunny.obj"; }

}  // namespace veltra::octree_test
