/*
 * Builds and frees a two-level octree: one tree over the instances' world boxes, and one tree per
 * instance over its mesh triangles. Build filters the instances, makes their ObjectOctree records,
 * builds the object level with its ropes, then shares the memory budget out and splits the
 * triangles in repeated passes before the traversal data is made. List entries are indices, into
 * objects at the upper level and into the mesh faces at the lower one. The recursive splitters
 * work through shared members (the scratch lists, the depth counters and building), so one tree is
 * split at a time. Free undoes a finished or aborted triangle build and must read the memory
 * counters before it releases anything.
 */
#include "octree/scene_octree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "octree/build_workers.h"
#include "octree/overlap.h"
#include "octree/ray_ops.h"
#include "scene/instance.h"
#include "state/renderer_alloc.h"
#include "state/thread_record.h"

namespace veltra {

// Estimated growth of the voxel count from one level to the next: 8 at the first split, 6 at the
// second, 4 from then on. Only the memory plan uses these factors; a real split allocates eight
// children each time.
const int OCCUPIED_CHILDREN[10] = {8, 6, 4, 4, 4, 4, 4, 4, 4, 4};

// Estimated bytes of all voxels down to the given depth, as a running sum of products. Depth 0
// gives 8 voxels, depth 1 gives 8 + 48 = 56, depth 2 gives 56 + 192 = 248, each times VOXEL_BYTES.
// Depths past the table add nothing more.
int64_t cumulativeVoxelMemory(int depth) {
  int64_t sum = 0, product = 1;
  for (int k = 0; k <= depth && k < 10; ++k) {
    product *= OCCUPIED_CHILDREN[k];
    sum += product;
  }
  return int64_t(VOXEL_BYTES) * sum;
}

namespace {

// Objects with fewer triangles are split on the main thread alone.
constexpr int64_t PLANNED_PASS_ENTRIES = 16384;

// Whether an instance can take part in the octree, and why not (for the debug line).
bool usableMesh(const Instance* inst, const char** why) {
  *why = nullptr;
  // These cases return false with why still null, so Build drops the instance without a debug
  // line. lastFace and lastVertex are indices of the last element, hence the + 1 in the size
  // checks below.
  if (!inst->active || inst->lastFace == -1 || inst->lastVertex <= 1) return false;
  const Mesh* m = inst->mesh;
  if (!m || m->getNumFaces() < inst->lastFace + 1 || m->getNumVerts() < inst->lastVertex + 1) {
    *why = "its mesh does not match its face and vertex counts";
    return false;
  }
  // The triangle split later reads mesh vertices through these indices with no check of its own,
  // so every face has to pass here first.
  const DWORD nv = DWORD(m->getNumVerts());
  for (int f = 0; f <= inst->lastFace; ++f) {
    const Face& fc = m->faces[size_t(f)];
    if (fc.v[0] >= nv || fc.v[1] >= nv || fc.v[2] >= nv) {
      *why = "a face names a vertex outside its mesh";
      return false;
    }
  }
  return true;
}

// Face normals and face planes (d, dominant axis) of a camera-space mesh, when the first-hit
// pass preparation has not computed them (the records are missing or all zero).
void ensureFacePlanes(Instance* inst) {
  const size_t nf = size_t(inst->lastFace + 1);
  bool missing = inst->faceRecords.size() < nf || inst->mesh->faceNormals.size() < nf;
  // One record with a non-zero d or axis ends the scan and counts the whole set as prepared. The
  // scan runs only when the arrays are long enough to be indexed.
  bool allZero = !missing;
  for (size_t f = 0; allZero && f < nf; ++f)
    allZero = inst->faceRecords[f].d == 0.0f && inst->faceRecords[f].axis == 0;
  if (missing || allZero) computeFacePlanes(inst);
}

// A block of the list arena holding the n entries of src; null for an empty list.
uint32_t* copyToList(VoxelArena& lists, const uint32_t* src, int n) {
  if (n <= 0) return nullptr;
  auto* list = static_cast<uint32_t*>(lists.allocate(sizeof(uint32_t) * size_t(n)));
  std::copy(src, src + n, list);
  return list;
}

void boxOf(const Box3& b, float out[6]) {
  out[0] = b.pmin.x;
  out[1] = b.pmin.y;
  out[2] = b.pmin.z;
  out[3] = b.pmax.x;
  out[4] = b.pmax.y;
  out[5] = b.pmax.z;
}

}  // namespace

SceneOctree::SceneOctree(const FrameView& v, PassControl& c) : view(v), control(&c) {
  // Both arenas are bound to the same account, so object voxels and object lists draw on one
  // budget. The arena is also given the address of root, which is a member and not an arena voxel.
  objectVoxels.bind(control, &objectAccount, VoxelArena::VOXELS, VoxelArena::OBJECT_LEVEL,
                    &c.octreeVoxelMemory, &c.octreeListMemory);
  objectLists.bind(control, &objectAccount, VoxelArena::LISTS, VoxelArena::OBJECT_LEVEL,
                   &c.octreeVoxelMemory, &c.octreeListMemory);
  objectVoxels.setRoot(&root);
  root.parent = VOXEL_NONE;
  for (uint32_t& c : root.child) c = VOXEL_NONE;
}

SceneOctree::~SceneOctree() { Free(); }

void SceneOctreeDeleter::operator()(SceneOctree* octree) const { delete octree; }

bool SceneOctree::aborted() { return control->pollAbort() != 0; }

// Traversal data kept beside the voxels and lists: ropes, leaf ranges and triangle planes. Free
// adds this sum to the two memory counters to report the total.
int64_t SceneOctree::accelerationBytes() const {
  int64_t s = objectRopeBytes + leafRangeBytes;
  for (const ObjectOctree* oo : objects)
    if (oo) s += oo->planeBytes;
  return s;
}

// ------------------------------------------------------------------------------------------
// Build

int SceneOctree::Build() {
  // A second Build on the same object first returns everything the earlier one holds, because the
  // members below are simply overwritten.
  if (built) Free();
  const RenderContext& rc = view.rc;
  const Tab<Instance*>& instances = view.job.instanceTable;
  built = 0;
  plannedEntries = 0;
  control->pushTitle("Building Octree");
  objectsPerVoxel = rc.objectsPerVoxel;
  const int ni = instances.Count();

  // Instances that take part, with their face planes ready.
  objects.assign(size_t(ni), nullptr);
  int largestLast = 1;
  for (int i = 0; i < ni; ++i) {
    Instance* inst = instances[i];
    const char* why = nullptr;
    if (!inst || !usableMesh(inst, &why)) {
      if (inst && why) DebugPrint("\tOctree: %s is left out: %s.\n", inst->name.c_str(), why);
      continue;
    }
    ensureFacePlanes(inst);
    largestLast = std::max(largestLast, inst->lastFace);
  }

  // Triangle-level scratch lists of (largest last triangle index + 10) entries.
  for (uint32_t*& s : triScratch) {
    void* p = nullptr;
    // Sized in bytes for the largest usable mesh, so no object can overrun it. triScratch[0]
    // collects the triangles of one child voxel, triScratch[1] holds the full list 0..N of the
    // object being built.
    rendererAlloc(control, &p, size_t(largestLast) * 4 + 40);
    s = static_cast<uint32_t*>(p);
  }

  // The ObjectOctree records.
  int records = 0;
  for (int i = 0; i < ni; ++i) {
    Instance* inst = instances[i];
    const char* why = nullptr;
    if (!inst || !usableMesh(inst, &why)) {
      if (inst) inst->objectOctree = nullptr;
      continue;
    }
    // objects keeps the indexing of the instance table, with null for instances left out, so loops
    // over it must test each entry. The instance gets a plain pointer back, which Free clears
    // again.
    objects[size_t(i)] = new ObjectOctree(inst, control);
    objects[size_t(i)]->tableIndex = i;
    inst->objectOctree = objects[size_t(i)];
    ++records;
  }
  if (records > 0) buildObjectLevel();

  // The job's threads share the triangle tests of large objects.
  std::unique_ptr<BuildWorkers> pool;
  // The pool lives as long as this call. workers is a borrowed pointer to it and is reset before
  // returning, so nothing may use it between builds.
  if (rc.threadCount > 1 && int64_t(largestLast) + 1 >= PLANNED_PASS_ENTRIES)
    pool = std::make_unique<BuildWorkers>(rc.threadCount);
  workers = pool.get();

  // The triangle level.
  built = 1;
  // The flag is set before the triangle level starts, so that Free also cleans up after a build
  // that is aborted in it. The accounts then restart with just the root list, if there is one.
  for (ObjectOctree* oo : objects)
    if (oo) {
      oo->voxels.release();
      oo->lists.release();
      oo->account.voxelBytes = oo->account.headerBytes = 0;
      oo->account.listBytes = oo->rootList ? int64_t(rendererBlockSize(oo->rootList)) : 0;
    }
  int result = 1;
  if (records > 0) {
    // octreeMemory bounds the octree together with its traversal data. The plan shares the
    // budget as if the octree had it alone; when the built tree and the traversal data it needs
    // exceed the budget, the plan's share is scaled down (by the excess, at least by 15 %) and
    // the triangle level is built again, up to five times; a tree still too large gives way to
    // root leaves, the least any octree takes. A tree within the budget the first time is the
    // plan's own. When even root leaves would not fit, no tree can keep the budget: the plan's
    // own tree is kept (a smaller one would only be slower, never within the budget) and
    // usedOctreeMemory reports what it takes.
    const int64_t limit = int64_t(rc.octreeMemory) * 1000000;
    int64_t least = 0;
    for (const ObjectOctree* oo : objects)
      if (oo) least += oo->rootLeafBytes();
    const bool reachable = least <= limit;
    if (!reachable)
      DebugPrint(
          "\tOctree: root leaves alone take %lld bytes, over octreeMemory; the plan's tree is "
          "kept.\n",
          (long long)least);
    double scale = 1.0;
    // Attempt 0 uses the full budget and attempts 1 to 5 the reduced scale. Attempt 6 passes 0,
    // which leaves the plan nothing to share out, so memoryPlan makes root leaves and returns
    // false.
    for (int attempt = 0; result; ++attempt) {
      if (attempt > 0) resetTriangleLevel();
      const bool planned = memoryPlan(attempt < 6 ? scale : 0.0);
      if (planned) {
        int refined = 0;
        if (!passOverObjects(false, refined)) result = 0;
        // The first pass has built each tree to its planned depth. Each round here deepens by one
        // level the objects that still have overfull leaves and budget to spare, and the rounds
        // end early once no object qualifies.
        for (int pass = 0; result && pass < 5; ++pass) {
          if (aborted()) {
            result = 0;
            break;
          }
          refined = 0;
          if (!passOverObjects(true, refined)) result = 0;
          if (refined == 0) break;
        }
      }
      // Without a plan every object is a root leaf already, so there is no smaller tree to try and
      // the size is not measured.
      if (!result || !planned) break;
      int64_t total = control->octreeVoxelMemory + control->octreeListMemory + objectRopeBytes;
      for (ObjectOctree* oo : objects)
        if (oo) total += oo->traversalBytesNeeded();
      if (total <= limit || !reachable) break;
      DebugPrint(
          "\tOctree: %lld bytes with its traversal data, over octreeMemory; built again smaller.\n",
          (long long)total);
      // With a limit of 100 MB and a total of 125 MB the factor is 0.94 * 100 / 125 = 0.752. With
      // a total of 102 MB it would be about 0.92, so the cap of 0.85 applies. The factors multiply
      // over the attempts.
      scale *= std::min(0.94 * double(limit) / double(total), 0.85);
    }
    finishEpsilons();
    // The build's scratch is done with before the traversal data is made.
    releaseBuildScratch();
    for (ObjectOctree* oo : objects)
      if (oo) {
        oo->buildTrianglePlanes(workers);
        oo->table = oo->voxels.table();  // the chunk table no longer grows
      }
  }
  if (result) prepareQueries();

  workers = nullptr;
  control->popTitle();
  control->reportProgress(0, 0);
  return result;
}

int SceneOctree::buildObjectLevel() {
  const RenderContext& rc = view.rc;
  const OwnedTable<ThreadRecord>& records = view.job.threadRecords;
  const int ni = int(objects.size());

  // Budget: the instances' share of the octree memory.
  int64_t total = 0;
  for (const ObjectOctree* oo : objects)
    if (oo) total += oo->lastTriangle + 1;
  objectAccount = OctreeAccount();
  // The share is instances per triangle times the whole memory. For 100 instances, 1,000,000
  // triangles and octreeMemory 200 it is 0.0001 * 200,000,000 = 20,000 bytes. memoryPlan takes
  // this amount off what the triangle level may use.
  objectAccount.budget =
      int64_t((double(ni) / double(std::max<int64_t>(total, 1))) * double(rc.octreeMemory) * 1e6);
  voxelEpsilon = 1e30f;

  // The instance-box queue of every thread record, both halves.
  bboxQueueCapacity = ni + 2;
  const size_t want = size_t(2 * std::max(rc.threadCount, 1));
  // Up to two records per thread get a queue, fewer when the table is shorter. A queue from before
  // is freed first, and the record is remembered in queueOwners so that Free can find it.
  for (size_t t = 0; t < want && t < records.size(); ++t) {
    ThreadRecord* tr = records[t];
    if (!tr) continue;
    if (tr->bboxQueue) rendererFree(control, tr->bboxQueue);
    void* p = nullptr;
    rendererAlloc(control, &p, sizeof(BBoxQueueEntry) * size_t(bboxQueueCapacity));
    tr->bboxQueue = static_cast<BBoxQueueEntry*>(p);
    queueOwners.push_back(tr);
  }

  // The root lists every ObjectOctree.
  int count = 0;
  allObjects = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(ni + 1)));
  for (int i = 0; i < ni; ++i)
    if (objects[size_t(i)]) allObjects[count++] = uint32_t(i);
  objectCount = count;
  objectScratch = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(ni + 2)));

  sceneBox = view.frame.sceneBox;
  if (sceneBox.IsEmpty()) {
    // No first-hit pass prepared the scene box: the union of the instance boxes.
    sceneBox = Box3(Point3(1e8f, 1e8f, 1e8f), Point3(-1e8f, -1e8f, -1e8f));
    for (const ObjectOctree* oo : objects)
      if (oo) sceneBox += oo->box;
    sceneBox.EnlargeBy(1e-10f);
  }
  float box[6];
  boxOf(sceneBox, box);
  root.parent = VOXEL_NONE;
  root.flags = 0;
  root.setList(nullptr);
  for (uint32_t& c : root.child) c = VOXEL_NONE;
  // Starting at -1 puts the root at depth 0, since the splitter increments on entry. With
  // octreeDepth 5, voxels at depths 0 to 5 may split and those at depth 6 become leaves.
  objectDepth = -1;
  const int ok = subdivideObjectVoxel(&root, box, allObjects, count - 1, 0);
  // The splitter has gathered the smallest non-zero edge of the child voxels it made; half of it
  // becomes the step. The ropes follow last because they are sized by the final chunk count.
  voxelEpsilon *= 0.5f;
  objectRopes = buildRopes(control, objectVoxels.table(), objectVoxels.chunkCount(), &root,
                           objectRopeBlock, objectRopeBytes);
  std::free(objectScratch);
  objectScratch = nullptr;
  return ok;
}

// Turns v into a leaf, also when a split of it had to be given up.
void SceneOctree::makeObjectLeaf(OctreeVoxel* v, const float box[6], uint32_t* list, int count,
                                 int childNo) {
  v->setBox(box);
  v->setLowFlags(uint32_t(childNo));
  for (uint32_t& c : v->child) c = VOXEL_NONE;
  if (v == &root) {
    // The root always lists every object, even when it could not be subdivided.
    v->setList(allObjects);
    v->flags |= VOXEL_HAS_LIST;
  } else {
    v->setList(list);
    if (list) v->flags |= VOXEL_HAS_LIST;
  }
  // count is the index of the last entry, so an empty list arrives as -1 and is stored as 0, the
  // same as a list with one entry. VOXEL_HAS_LIST tells the two apart.
  v->count = std::max(count, 0);
}

// Splits v into eight children and recurses into those that are too full; list has count + 1
// entries. Returns 0 only on abort, which every level passes up while keeping objectDepth
// balanced. Running out of depth or voxels is no failure: the voxel becomes a leaf with its whole
// list.
int SceneOctree::subdivideObjectVoxel(OctreeVoxel* v, const float box[6], const uint32_t* list,
                                      int count, int childNo) {
  const RenderContext& rc = view.rc;
  ++objectDepth;
  if (aborted()) {
    --objectDepth;
    return 0;
  }
  if (objectDepth > rc.octreeDepth) {
    makeObjectLeaf(v, box, const_cast<uint32_t*>(list), count, childNo);
    --objectDepth;
    return 1;
  }
  v->setBox(box);
  v->setLowFlags(uint32_t(childNo));
  v->count = count;
  v->setList(nullptr);
  OctreeVoxel* kids[8];
  uint32_t refs[8];
  // All eight children are obtained before v is marked as subdivided, so a subdivided voxel has no
  // missing child. If one allocation fails, v keeps its list as a leaf.
  for (int k = 0; k < 8; ++k) {
    kids[k] = objectVoxels.allocateVoxel(refs[k]);
    if (!kids[k]) {
      makeObjectLeaf(v, box, const_cast<uint32_t*>(list), count, childNo);
      --objectDepth;
      return 1;
    }
  }
  // This voxel's own reference: the root, or the slot its parent recorded.
  uint32_t self = VOXEL_ROOT_REF;
  if (v != &root) {
    const OctreeVoxel* parent = objectVoxels.voxel(v->parent);
    // childNo counts from 1 (0 is the root), so the parent's slot is childNo - 1. The parent
    // filled its child array before recursing, which makes this lookup valid.
    self = parent->child[childNo - 1];
  }
  v->flags |= VOXEL_SUBDIVIDED;
  for (int k = 0; k < 8; ++k) v->child[k] = refs[k];
  const int entries = count + 1;
  for (int k = 0; k < 8; ++k) {
    OctreeVoxel* c = kids[k];
    c->parent = self;
    c->setLowFlags(0);
    float cb[6];
    childBox(box, k, cb);
    for (int a = 0; a < 3; ++a) {
      const float e = cb[a + 3] - cb[a];
      // Flat boxes have edges of zero, which are skipped because they would reduce the step to
      // nothing.
      if (e != 0.0f && e < voxelEpsilon) voxelEpsilon = e;
    }
    int n = 0;
    for (int i = 0; i < entries; ++i)
      if (boxBoxOverlap(cb, objects[list[i]]->instance->worldBox)) objectScratch[n++] = list[i];
    // The list is copied into the arena before the recursion, since deeper levels overwrite the
    // same objectScratch. An object that overlaps several children is listed in each of them.
    uint32_t* childList = copyToList(objectLists, objectScratch, n);
    // With testNewOctreeAbbruch set, a child that received all of its parent's entries becomes a
    // leaf, as the split separated nothing. Without it, splitting goes on until the depth limit or
    // the budget stops it.
    if (n > objectsPerVoxel && (!rc.testNewOctreeAbbruch || n < entries)) {
      c->setBox(cb);
      if (!subdivideObjectVoxel(c, cb, childList, n - 1, k + 1)) {
        --objectDepth;
        return 0;
      }
    } else {
      makeObjectLeaf(c, cb, childList, n - 1, k + 1);
    }
  }
  --objectDepth;
  return 1;
}

// Makes the list 0..N of an object once and keeps it across rebuilds of the triangle level. Its
// bytes go into both the object's account and the global counter, so they must be added only when
// the block is created.
void SceneOctree::giveRootList(ObjectOctree* oo) {
  if (!oo->rootList) {
    const int n = oo->lastTriangle + 1;
    void* p = nullptr;
    rendererAlloc(control, &p, sizeof(uint32_t) * size_t(n));
    oo->rootList = static_cast<uint32_t*>(p);
    for (int i = 0; i < n; ++i) oo->rootList[i] = uint32_t(i);
    const int64_t s = int64_t(rendererBlockSize(p));
    oo->account.listBytes += s;
    control->octreeListMemory += s;
  }
  // A root that keeps its list is a leaf listing every triangle.
  if (!oo->root.subdivided()) {
    oo->root.setList(oo->rootList);
    oo->root.flags |= VOXEL_HAS_LIST;
    oo->root.count = oo->lastTriangle;
  }
}

// Returns every object to an unsplit root so that a smaller plan can be tried. The root list
// survives, so its size is put back into the fresh account and the root is made a leaf on it
// again.
void SceneOctree::resetTriangleLevel() {
  for (ObjectOctree* oo : objects) {
    if (!oo) continue;
    oo->voxels.release();
    oo->lists.release();
    oo->root.parent = VOXEL_NONE;
    oo->root.flags = 0;
    oo->root.count = 0;
    oo->root.listLow = 0;
    for (uint32_t& c : oo->root.child) c = VOXEL_NONE;
    oo->voxels.setRoot(&oo->root);
    oo->table = oo->voxels.table();
    for (float& e : oo->smallestEdge) e = 1e9f;
    oo->account.voxelBytes = oo->account.headerBytes = 0;
    oo->account.listBytes = oo->rootList ? int64_t(rendererBlockSize(oo->rootList)) : 0;
    oo->account.exhausted = 0;
    if (oo->rootList) giveRootList(oo);
  }
}

// Sets the triangle limit, budget and starting depth of each object. Returns false when there is
// nothing to share out, in which case all objects have become root leaves. A scale below 1 shrinks
// the memory on offer.
bool SceneOctree::memoryPlan(double scale) {
  const RenderContext& rc = view.rc;
  triangleLoad = 0;
  for (ObjectOctree* oo : objects) {
    if (!oo) continue;
    const Instance* inst = oo->instance;
    oo->ObjectOctreeLimit = (inst->raytraceFlags & (RT_REFLECTS | RT_REFRACTS))
                                ? rc.transparentTrianglesPerVoxel
                                : rc.trianglesPerVoxel;
    const int N = oo->lastTriangle;
    if (N > oo->ObjectOctreeLimit) {
      triangleLoad += N;
    } else {
      giveRootList(oo);
      oo->maxDepth = 0;
      oo->account.budget = 0;
      oo->account.voxelBytes = 0;
    }
  }
  int64_t available = int64_t(rc.octreeMemory) * 1000000 - objectAccount.budget;
  if (scale < 1.0) available = int64_t(double(available) * scale);
  const int64_t load = triangleLoad;
  // Eight bytes per counted triangle are set aside first. No plan is made if they do not fit, if
  // no object exceeds its limit, or if less than one byte per triangle would remain.
  if (8 * load > available || load == 0 || (available - 8 * load) / load == 0) {
    // No plan: every object keeps all its triangles in its root leaf.
    for (ObjectOctree* oo : objects) {
      if (!oo) continue;
      giveRootList(oo);
      oo->maxDepth = -1;
      oo->account.budget = 0;
      oo->account.voxelBytes = 0;
      oo->account.exhausted = 0;
    }
    return false;
  }
  // Bytes per triangle, rounded down. With 100,000,000 available and a load of 1,000,000 it is 92,
  // so an object with N = 50,000 gets a budget of 4,600,000.
  const int64_t share = (available - 8 * load) / load;
  for (ObjectOctree* oo : objects) {
    if (!oo) continue;
    const int N = oo->lastTriangle;
    if (N > oo->ObjectOctreeLimit) {
      oo->account.budget = share * N;
      const int64_t x = oo->account.budget - 2 * int64_t(N);
      int j = 10;
      if (x < 0) {
        j = 0;
      } else {
        // Finds the first depth whose estimated voxels no longer fit in x; the one before it is
        // the starting depth, capped at 4. If x holds 100 voxels, 8 and 56 fit but 248 does not,
        // so j = 2 and maxDepth = 1. A j of 0 gives -1, which means no split at all.
        for (int d = 0; d < 10; ++d)
          if (cumulativeVoxelMemory(d) > x) {
            j = d;
            break;
          }
      }
      oo->maxDepth = std::min(j - 1, 4);
      oo->estimatedDepth = int16_t(j - 1);
      if (oo->maxDepth == -1) giveRootList(oo);
    } else {
      oo->ObjectOctreeLimit = N;
      oo->account.budget = 0;
      oo->maxDepth = -1;
    }
    oo->account.voxelBytes = 0;
    oo->account.exhausted = 0;
  }
  return true;
}

namespace {

// Whether some leaf of the tree holds a list with more than limit + 1 entries.
bool hasOverfullLeaf(const ObjectOctree* oo, const OctreeVoxel* v) {
  if (v->subdivided()) {
    for (uint32_t c : v->child)
      if (hasOverfullLeaf(oo, oo->voxel(c))) return true;
    return false;
  }
  // count is one less than the number of entries, so a leaf with limit + 1 entries is not overfull
  // here.
  return v->hasList() && v->count > oo->ObjectOctreeLimit;
}

// Lowers e to the smallest leaf extent on each axis separately. The caller must preset e with
// large values.
void smallestLeafEdges(const ObjectOctree* oo, const OctreeVoxel* v, float e[3]) {
  if (v->subdivided()) {
    for (uint32_t c : v->child) smallestLeafEdges(oo, oo->voxel(c), e);
    return;
  }
  for (int a = 0; a < 3; ++a) e[a] = std::min(e[a], v->box[a + 3] - v->box[a]);
}

}  // namespace

// Runs one splitting pass over every object. When refining, it skips objects that are exhausted,
// have no overfull leaf or have less than about 4000 bytes left, and lets the others go one level
// deeper. Abort is polled between objects, so a tree once started is split to the end of its pass.
int SceneOctree::passOverObjects(bool refine, int& refined) {
  const int ni = int(objects.size());
  for (int i = 0; i < ni; ++i) {
    ObjectOctree* oo = objects[size_t(i)];
    if (!oo) continue;
    if (aborted()) return 0;
    control->reportProgress(i, ni);
    if (refine) {
      if (oo->account.exhausted) continue;
      if (!(hasOverfullLeaf(oo, &oo->root) && oo->account.used() + 4000 < oo->account.budget))
        continue;
      ++oo->maxDepth;
      ++refined;
    }
    const int N = oo->lastTriangle;
    for (int t = 0; t <= N; ++t) triScratch[1][t] = uint32_t(t);
    oo->fullList = triScratch[1];
    oo->root.setLowFlags(oo->root.flags & ~VOXEL_CHILD_MASK);
    building = oo;
    triangleDepth = -1;
    float box[6];
    boxOf(oo->box, box);
    // The plan must exist before the root's start node is looked up, and it has to stay until the
    // recursion returns, because the splitter reads lists straight out of it.
    planPass(box, triScratch[1], N);
    if (!subdivideTriangleVoxel(&oo->root, VOXEL_ROOT_REF, box, triScratch[1], N, 0,
                                planStart(VOXEL_ROOT_REF)))
      return 0;
    oo->fullList = nullptr;
    splitPlan.clear();
    planStarts.clear();
  }
  building = nullptr;
  return 1;
}

void SceneOctree::makeTriangleLeaf(OctreeVoxel* v, const float box[6], uint32_t* list, int count,
                                   int childNo) {
  ObjectOctree* oo = building;
  v->setBox(box);
  v->setLowFlags(uint32_t(childNo));
  for (uint32_t& c : v->child) c = VOXEL_NONE;
  if (v == &oo->root) {
    // A root leaf lists every triangle through its own list block.
    v->flags |= VOXEL_HAS_LIST;
    // The list passed in for the root is the shared scratch, which the next object overwrites, so
    // the root takes its own block instead.
    if (!v->list()) {
      giveRootList(oo);
      v->setList(oo->rootList);
    }
  } else {
    v->setList(list);
    if (list) v->flags |= VOXEL_HAS_LIST;
  }
  v->count = std::max(count, 0);
}

// Registers each leaf that the coming pass will split and records its plan node under its voxel
// reference. The depth, budget and limit tests must stay in step with subdivideTriangleVoxel, or
// the pass would split voxels without a plan or plan voxels it does not split.
void SceneOctree::addPlanStarts(uint32_t ref, const float box[6], uint32_t* list, int count,
                                int depth) {
  // The same descent as subdivideTriangleVoxel's, down to the voxels it splits afresh.
  const ObjectOctree* oo = building;
  const OctreeVoxel* v = oo->voxel(ref);
  if (depth > oo->maxDepth || oo->account.budget == 0) return;
  if (v->subdivided()) {
    for (int k = 0; k < 8; ++k) {
      const OctreeVoxel* c = oo->voxel(v->child[k]);
      if (c->count > oo->ObjectOctreeLimit)
        addPlanStarts(v->child[k], c->box, c->list(), c->count, depth + 1);
    }
    return;
  }
  if (list && count >= 0) planStarts[ref] = splitPlan.addStart(box, list, count + 1, depth);
}

// Returns -1 when there is no plan for the voxel, including references past the table, as when no
// plan was made at all.
int SceneOctree::planStart(uint32_t ref) const {
  return ref < planStarts.size() ? planStarts[ref] : -1;
}

// Lets the worker threads do the triangle tests of a pass in advance if it is large enough. An
// object of 100,000 triangles whose remaining overfull leaves hold 3,000 entries is still split
// directly, since the entries at the starts are what counts.
void SceneOctree::planPass(const float box[6], uint32_t* list, int count) {
  splitPlan.clear();
  planStarts.clear();
  ObjectOctree* oo = building;
  if (!workers || workers->threads() < 2 || int64_t(oo->lastTriangle) + 1 < PLANNED_PASS_ENTRIES)
    return;
  // Slots for every voxel reference the tree has so far (the pass starts only at those).
  planStarts.assign(size_t(oo->voxels.chunkCount() + 1) << VOXEL_SLOT_BITS, -1);
  addPlanStarts(VOXEL_ROOT_REF, box, list, count, 0);
  if (splitPlan.startEntries() < PLANNED_PASS_ENTRIES) {
    splitPlan.clear();
    planStarts.clear();
    return;
  }
  try {
    splitPlan.compute(*oo->instance->mesh, oo->ObjectOctreeLimit, oo->maxDepth,
                      view.rc.testNewOctreeAbbruch != 0, *workers);
    plannedEntries += splitPlan.startEntries();
  } catch (const std::bad_alloc&) {
    // No room for the plan: the pass tests the triangles itself.
    splitPlan.release();
    planStarts.clear();
  }
}

// Splits v, or walks down through it when an earlier pass has split it already. Child lists come
// from the plan if planNode is not -1, else from testing each triangle here. triangleDepth must be
// restored on every return, as it decides where splitting stops.
int SceneOctree::subdivideTriangleVoxel(OctreeVoxel* v, uint32_t self, const float box[6],
                                        uint32_t* list, int count, int childNo, int planNode) {
  ObjectOctree* oo = building;
  const RenderContext& rc = view.rc;
  const int limit = oo->ObjectOctreeLimit;
  ++triangleDepth;
  if (triangleDepth > oo->maxDepth || oo->account.budget == 0) {
    makeTriangleLeaf(v, box, list, count, childNo);
  } else if (v->subdivided()) {
    // Refinement: descend into the children that are still too full.
    for (int k = 0; k < 8; ++k) {
      const uint32_t cref = v->child[k];
      OctreeVoxel* c = oo->voxelMut(cref);
      if (c->count > limit) {
        float cb[6];
        // The box is copied because the call writes the box of c while still reading the one it
        // was given.
        for (int a = 0; a < 6; ++a) cb[a] = c->box[a];
        if (!subdivideTriangleVoxel(c, cref, cb, c->list(), c->count, k + 1, planStart(cref))) {
          --triangleDepth;
          return 0;
        }
      }
    }
  } else {
    v->setBox(box);
    v->setLowFlags(uint32_t(childNo));
    v->count = count;
    v->setList(nullptr);
    OctreeVoxel* kids[8];
    uint32_t refs[8];
    bool ok = true;
    for (int k = 0; k < 8 && ok; ++k) {
      kids[k] = oo->voxels.allocateVoxel(refs[k]);
      ok = kids[k] != nullptr;
    }
    if (!ok) {
      // Budget exhausted: this voxel keeps all its triangles.
      makeTriangleLeaf(v, box, list, count, childNo);
    } else {
      v->flags |= VOXEL_SUBDIVIDED;
      for (int k = 0; k < 8; ++k) v->child[k] = refs[k];
      const Mesh* mesh = oo->instance->mesh;
      const int entries = count + 1;
      uint32_t* scratch = triScratch[0];
      const SplitPlan::Node* planned = planNode >= 0 ? &splitPlan.node(planNode) : nullptr;
      for (int k = 0; k < 8; ++k) {
        OctreeVoxel* c = kids[k];
        c->setLowFlags(0);
        c->parent = self;
        float cb[6];
        childBox(box, k, cb);
        int n = 0;
        uint32_t* childList = nullptr;
        if (planned) {
          n = planned->count[k];
          childList = copyToList(oo->lists, planned->list[k], n);
        } else {
          for (int i = 0; i < entries; ++i) {
            const Face& fc = mesh->faces[list[i]];
            if (triangleVoxelOverlap(mesh->verts[fc.v[0]], mesh->verts[fc.v[1]],
                                     mesh->verts[fc.v[2]], cb))
              scratch[n++] = list[i];
          }
          // Copied before recursing, as every level collects into the same triScratch[0].
          childList = copyToList(oo->lists, scratch, n);
        }
        if (n > limit && (!rc.testNewOctreeAbbruch || n < entries)) {
          if (!subdivideTriangleVoxel(c, refs[k], cb, childList, n - 1, k + 1,
                                      planned ? planned->child[k] : -1)) {
            --triangleDepth;
            return 0;
          }
        } else {
          makeTriangleLeaf(c, cb, childList, n - 1, k + 1);
        }
      }
    }
  }
  --triangleDepth;
  return 1;
}

void SceneOctree::releaseBuildScratch() {
  for (uint32_t*& s : triScratch) {
    rendererFree(control, s);
    s = nullptr;
  }
  splitPlan.release();
  planStarts = std::vector<int32_t>();
}

// Derives each object's step as half its smallest non-zero leaf edge: edges of 0, 0.4 and 1.0 give
// 0.2. An axis on which some leaf is flat has a minimum of 0 and is ignored.
void SceneOctree::finishEpsilons() {
  for (ObjectOctree* oo : objects) {
    if (!oo) continue;
    for (float& e : oo->smallestEdge) e = 1e9f;
    smallestLeafEdges(oo, &oo->root, oo->smallestEdge);
    float m = 1e8f;
    bool found = false;
    for (float e : oo->smallestEdge)
      if (e != 0.0f && e < m) {
        m = e;
        found = true;
      }
    // Leaves without any non-zero edge get a fixed step.
    float eps = found ? 0.5f * m : 0.05f;
    // This holds for zero and for NaN, as neither compares above or below zero; a negative value
    // instead has its sign removed on the next line.
    if (!(eps > 0.0f) && !(eps < 0.0f)) eps = 0.05f;
    oo->voxelEpsilon = eps < 0.0f ? -eps : eps;
  }
}

// ------------------------------------------------------------------------------------------
// Free

void SceneOctree::Free() {
  if (!built) return;
  // Read before any release, because the total is meant to show what the octree held in use. It is
  // clamped since the published value is an int.
  const int64_t used = control->octreeVoxelMemory + control->octreeListMemory + accelerationBytes();
  control->publishOctreeMemory(int(std::min<int64_t>(used, INT_MAX)));
  releaseBuildScratch();
  objectVoxels.release();
  objectLists.release();
  rendererFree(control, objectRopeBlock);
  objectRopeBlock = nullptr;
  objectRopes = nullptr;
  objectRopeBytes = 0;
  for (ObjectOctree*& oo : objects) {
    if (!oo) continue;
    // The back pointer is cleared only if it still names this record, so one that has since been
    // set to another octree is left alone.
    if (oo->instance && oo->instance->objectOctree == oo) oo->instance->objectOctree = nullptr;
    oo->release();
    delete oo;
    oo = nullptr;
  }
  objects.clear();
  objectCount = 0;
  std::free(allObjects);
  allObjects = nullptr;
  // The root's list was the allObjects block just freed, so the pointer to it has to go as well.
  root.setList(nullptr);
  root.flags = 0;
  for (ThreadRecord* tr : queueOwners) {
    rendererFree(control, tr->bboxQueue);
    tr->bboxQueue = nullptr;
  }
  queueOwners.clear();
  built = 0;
}

}  // namespace veltra
