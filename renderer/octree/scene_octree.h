// The two-level octree over the scene and the ray queries on it.
//
// The upper (object) level subdivides the scene box and lists, per leaf, the render instances
// whose camera-space boxes (worldBox) overlap it; the lower level is one ObjectOctree per
// instance over its triangles. The queries walk the object level along the ray to collect the
// instances in entry order, then walk each instance's triangle octree leaf by leaf.
//
// Lifecycle (frame driver, main thread): `new SceneOctree(view, control)` once the instances of
// the pass are in camera space and sceneBox is known (the view is the prepared frame, the control
// the pass's progress, stop and memory counters); reset control.octreeVoxelMemory and
// octreeListMemory to 0; Build() (0: stopped or failed, do not render); the workers query;
// Free() (publishes usedOctreeMemory: voxels, lists and traversal data); delete. The structure is
// read-only between Build and Free; every query writes only the ThreadRecord named by its context's
// threadIndex.
//
// Self-sufficiency: Build fills the instances' face planes (faceRecords) when they are missing
// or all zero, and the meshes' face normals when absent, so the octree also works before the
// first-hit pass preparation has run; sceneBox is computed from the worldBoxes when empty.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/render.h"
#include "octree/object_octree.h"
#include "octree/octree_voxel.h"
#include "octree/ray.h"
#include "octree/split_plan.h"
#include "state/frame_state.h"

namespace veltra {

class BuildWorkers;
class Instance;
class ShadowFilter;
class ThreadRecord;
struct BBoxQueueEntry;

// Estimated occupied children per voxel at depths 0..9, and the cumulative voxel memory of a
// tree of depth 0..9 (entry d = 72 x (p0 + ... + pd), pk the product of the first k+1 values).
extern const int OCCUPIED_CHILDREN[10];
int64_t cumulativeVoxelMemory(int depth);

class SceneOctree {
 public:
  SceneOctree(const FrameView& view, PassControl& control);
  virtual ~SceneOctree();
  SceneOctree(const SceneOctree&) = delete;
  SceneOctree& operator=(const SceneOctree&) = delete;

  // --- Operations table.
  // Builds both levels under the progress title "Building Octree". 1 = ready; 0 = the user
  // stopped it (the frame is not rendered). Main thread, no worker running.
  virtual int Build();
  // Releases everything Build allocated and publishes usedOctreeMemory (voxel, list and
  // traversal-data bytes).
  // Does nothing unless a Build has run; safe to call twice. Main thread.
  virtual void Free();
  virtual void noop() {}
  // Is the light blocked between the context's point and the light at distance along ray.D?
  // 1 = blocked: colour holds the transmitted light (black when fully blocked); 0 = the light
  // arrives (colour possibly attenuated by transparent occluders and the atmosphere). gen may be
  // null (no raytraced shadow generator). cacheSet (0 or 1) selects the occluder cache; light
  // is the light's number. Any worker thread; writes only the context's ThreadRecord.
  virtual int ShadowQuery(ShadowFilter* gen, TraceRay& ray, float distance, AColor& colour,
                          int cacheSet, const RayHit& context, int light);
  // The nearest hit along ray. context: the hit the ray leaves (null or instance null for a
  // primary ray; its threadIndex names the ThreadRecord, else out.threadIndex does); out.depth
  // is the trace depth, set by the caller. 1 = hit: out receives t, face, point, bary,
  // instance, leaf and objectOctree. Any worker thread.
  virtual int NearestHit(TraceRay& ray, const RayHit* context, RayHit& out);
  virtual int reserved0() { return 1; }
  virtual int reserved1() { return 1; }
  virtual int reserved2() { return 1; }

  // The host's world intersection: origin and unit direction in the camera space of the pass;
  // skipIndex is the instance-table index to leave out (-1: none). Appends every intersected
  // instance's nearest hit to list and stores the nearest overall in hit. 1 = hit. Claims one of
  // the spare ThreadRecords (threadCount .. 2 threadCount - 1) under the lock; when all are
  // busy the caller waits until one is released. Answers 0 without a built octree or without
  // spare records (with a debug line).
  int traceWorldRay(const Point3& origin, const Point3& dir, int skipIndex, ISect& hit,
                    ISectList& list);

  // The root boxes of the instances, four slots to a block, for the object stage's box test
  // in scenes of few instances (empty otherwise). Filled by prepareQueries once Build is done.
  struct alignas(16) ObjectBoxBlock {
    float lo[3][4];  // minimum x, y, z of slots 0..3
    float hi[3][4];  // maximum x, y, z
  };
  std::vector<ObjectBoxBlock> objectBoxes;
  // Leaves of many triangles (keyed by their packed list): a tree of the boxes of their block
  // groups, four children to a record: level 1 holds the box of every group (the union of its
  // blocks' boxes), each level above the union of four records of the level below, the top level
  // one record. A record the ray cannot meet rules out every group under it.
  struct LeafRanges {
    std::vector<BlockBounds> records;
    std::vector<int> levelStart;  // first record of level l at levelStart[l] (entry 0 unused)
  };
  std::unordered_map<const uint32_t*, LeafRanges> leafRanges;
  int64_t leafRangeBytes = 0;
  bool numericBoxes = false;  // the scene box and every instance box hold no NaN
  void prepareQueries();

  // Bytes of the traversal data (packed leaves, face links, block bounds), part of
  // usedOctreeMemory and kept within octreeMemory with the octree.
  int64_t accelerationBytes() const;

  // --- Fields.
  FrameView view;                       // the prepared frame the octree is built over
  PassControl* control = nullptr;       // progress, stop and memory counters of the pass
  std::mutex lock;                      // guards claiming the spare ThreadRecords
  std::condition_variable recordFreed;  // signalled when a spare record is released
  int objectsPerVoxel = 4;              // copy of objectsPerVoxel
  float voxelEpsilon = 1e30f;           // the object level's step (half its smallest edge)
  uint32_t* objectScratch = nullptr;    // object-level scratch list (instances + 2 entries)
  Box3 sceneBox;                        // copy of the renderer's sceneBox
  VoxelArena objectVoxels;              // object-level voxels
  VoxelArena objectLists;               // object-level index lists
  OctreeAccount objectAccount;          // object-level budget and counters
  OctreeVoxel root{};                   // root of the object level
  uint32_t* allObjects = nullptr;       // the root's list: every ObjectOctree index (malloc)
  std::vector<ObjectOctree*> objects;   // one slot per render instance (null: takes no part)
  int objectCount = 0;                  // ObjectOctrees in objects
  int bboxQueueCapacity = 0;            // entries of every ThreadRecord's bboxQueue
  int objectDepth = -1;                 // object-level recursion depth
  uint32_t* triScratch[2] = {nullptr, nullptr};  // triangle-level scratch lists
  int64_t triangleLoad = 0;                      // triangles of the objects that need subdivision
  ObjectOctree* building = nullptr;              // the ObjectOctree being built
  int triangleDepth = -1;                        // triangle-level recursion depth
  int built = 0;                                 // a Build has run (Free has work to do)
  std::vector<ThreadRecord*> queueOwners;        // the records whose bboxQueue Build allocated
  uint32_t* objectRopes = nullptr;               // face neighbours of the object-level leaves
  void* objectRopeBlock = nullptr;               // the rendererAlloc block that holds them
  int64_t objectRopeBytes = 0;
  BuildWorkers* workers = nullptr;  // the job's threads while Build runs (null: one thread)
  SplitPlan splitPlan;              // the child lists of the pass over the object being built
  std::vector<int32_t> planStarts;  // by voxel reference: the node the pass starts at, or -1
  int64_t plannedEntries = 0;       // list entries the build's threads classified (last Build)

 private:
  int buildObjectLevel();
  int subdivideObjectVoxel(OctreeVoxel* v, const float box[6], const uint32_t* list, int count,
                           int childNo);
  void makeObjectLeaf(OctreeVoxel* v, const float box[6], uint32_t* list, int count, int childNo);
  // scale (at most 1) shrinks the bytes the plan shares out, leaving room for traversal data.
  bool memoryPlan(double scale);
  void resetTriangleLevel();
  int passOverObjects(bool refine, int& refined);
  // planNode: v's node in splitPlan, or -1 (the triangles are tested here).
  int subdivideTriangleVoxel(OctreeVoxel* v, uint32_t self, const float box[6], uint32_t* list,
                             int count, int childNo, int planNode);
  // Works out splitPlan for the pass over building (with more than one thread and a large
  // enough object), for the pass that starts at the root with box and list.
  void planPass(const float box[6], uint32_t* list, int count);
  void addPlanStarts(uint32_t ref, const float box[6], uint32_t* list, int count, int depth);
  int planStart(uint32_t ref) const;
  void makeTriangleLeaf(OctreeVoxel* v, const float box[6], uint32_t* list, int count, int childNo);
  void giveRootList(ObjectOctree* oo);
  void finishEpsilons();
  // Frees the triangle-level scratch lists and the split plan (the tree no longer needs them).
  void releaseBuildScratch();
  bool aborted();
};

}  // namespace veltra
