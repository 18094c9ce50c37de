/*
 * Takes one scene node through a frame: fetches its mesh, reads material and node switches, builds
 * matrices, moves vertices and normals between object, world and camera space, and answers the
 * host's queries. evaluate comes first, since setup and computeMatrices read the mesh and
 * objToWorld it stores. meshSpace tells which space the vertices are in, and the geometry queries
 * convert from it. teardown moves the mesh back with the matrices of computeMatrices.
 */
#include "scene/instance.h"

#include <algorithm>
#include <cmath>

#include "scene/placeholder_mtl.h"
#include "state/frame_state.h"
#include "veltra/protocol.h"

namespace veltra {

namespace {

// An identity matrix whose rows are the first three columns of m.
Matrix3 rowsFromColumns(const Matrix3& m) {
  // Turning columns into rows transposes the 3x3 part. Callers pass the inverse of the point
  // matrix, so the result is its inverse transpose, which keeps normals perpendicular to their
  // faces under uneven scale: where x is doubled for points, it is halved for normals.
  Matrix3 r;
  for (int i = 0; i < 3; ++i) r.SetRow(i, m.GetColumn3(i));
  r.NoTrans();
  return r;
}

// The instance's mesh, or null for a face or vertex outside it.
bool faceInside(const Mesh* mesh, int f) { return mesh && f >= 0 && f < mesh->getNumFaces(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

Instance::Instance(INode* n, const FrameView* v, FrameSetup* f, MtlBaseLib& lib, int number) {
  node = n;
  frameView = v;
  frame = f;
  nodeID = number;
  active = 1;
  lastVertex = lastFace = -1;
  mtl = n ? n->GetMtl() : nullptr;
  if (!mtl) {
    mtl = new PlaceholderMtl(Color(n ? n->GetWireColor() : DWORD(0)));
    DebugPrint("\tCreated dummy material for: %s.\n", n ? n->GetName() : "");
  }
  lib.AddMtl(mtl);
}

void InstanceDeleter::operator()(Instance* inst) const { delete inst; }

Instance::~Instance() {
  releaseMesh();
  if (mtl && mtl->ClassID() == PLACEHOLDER_MTL_CLASS_ID) {
    mtl->DeleteThis();
    mtl = nullptr;
    DebugPrint("\tDeleted dummy material.\n");
  }
}

void Instance::adoptMesh(std::unique_ptr<Mesh> m) {
  ownedMesh = std::move(m);
  mesh = ownedMesh.get();
}

void Instance::releaseMesh() {
  mesh = nullptr;
  ownedMesh.reset();
  // Frees the blocks as raw memory, with no destructor run for their contents. Clearing the list
  // lets evaluate and the destructor both come here without freeing a block twice.
  for (void* p : allocations) ::operator delete(p);
  allocations.clear();
}

// ---------------------------------------------------------------------------------------------
// Evaluation and setup

TimeValue Instance::blurCopyTime(TimeValue t, int i, int n, int span) {
  // A single copy has no spread: it renders at the frame time.
  if (n <= 1) return t;
  // Spreads the copies evenly over span, centred on t: with t = 1000, n = 5 and span = 400 they
  // fall at 800, 900, 1000, 1100 and 1200. A single copy has to return earlier because n - 1 would
  // be 0.
  return t + int(double(i) * double(span) / double(n - 1)) - span / 2;
}

// Returns 0 only when a renderable node that is not hidden yields no mesh. A non-renderable or
// hidden node answers 1 with mesh null, and setup then turns it away.
int Instance::evaluate(TimeValue t, View& view) {
  releaseMesh();
  if (!node || !node->Renderable()) return 1;

  float v = node->GetVisibility(t);
  // Only a negative visibility stops here. Exactly 0 goes on to get a mesh, and setup counts it as
  // hidden, which renderHiddenObjects can override.
  if (v < 0.0f) {
    active = 0;
    vis = 0.0f;
    flags |= INST_HIDDEN;
    return 1;
  }
  vis = std::min(v, 1.0f);
  flags &= ~INST_HIDDEN;
  objToWorld = node->GetObjectTM(t);
  // The triple product of the rows is the determinant of the 3x3 part; a negative one means the
  // transform mirrors and reverses the winding of the faces. Scaling x by -1 gives (0, 0, -1) %
  // (0, 0, 1) = -1.
  const bool mirrored =
      ((objToWorld.GetRow(0) ^ objToWorld.GetRow(1)) % objToWorld.GetRow(2)) < 0.0f;
  if (mirrored)
    flags |= INST_NEG_PARITY;
  else
    flags &= ~INST_NEG_PARITY;

  // The render mesh of the node's world state.
  evalObject = node->EvalWorldState(t).obj;
  BOOL needDelete = 0;
  if (evalObject && (evalObject->SuperClassID() == GEOMOBJECT_CLASS_ID ||
                     evalObject->SuperClassID() == SHAPE_CLASS_ID))
    mesh = static_cast<GeomObject*>(evalObject)->GetRenderMesh(t, node, view, needDelete);
  if (!mesh) {
    active = 0;
    return 0;
  }
  if (needDelete) ownedMesh.reset(mesh);
  active = 1;

  // The private copy: only its vertices and normals move between the spaces, so it reads the
  // object's faces. A mesh the object handed over for deletion is the instance's own already.
  if (frameView && frameView->privateMeshCopies() && !needDelete)
    adoptMesh(std::make_unique<Mesh>(mesh->copySharingFaces()));
  meshSpace = MESH_SPACE_OBJECT;
  return 1;
}

void Instance::buildFaceSet(BitArray& set, ULONG bit) {
  const int faces = mesh->getNumFaces();
  set.SetSize(faces);
  set.ClearAll();
  for (int f = 0; f < faces; ++f) {
    // The face's ID wraps round the sub-materials: ID 7 with three of them uses number 1. setup
    // calls this only for more than one, so the divisor is not zero.
    const int sub = mesh->faces[size_t(f)].getMatID() % subMtlCount;
    if (mtl->Requirements(sub) & bit) set.Set(f);
  }
}

// Visits a material, then its sub-materials depth first. Bits are only added, so raytraceFlags
// ends as the union over the tree and setup has to clear it beforehand.
void Instance::bindRaytraceMaterial(Mtl* m, bool top) {
  if (!m) return;
  CStr className;
  m->GetClassName(className);
  m->RenderBegin(renderTime, 0);
  m->Requirements(0);
  // The instance's wire size is its own material's (a sub-material's would overwrite it).
  if (top) wireSize = m->WireSize(0, 0);
  if (protocol::HasClassNameWord(className)) {
    m->RenderBegin(renderTime, protocol::kRenderBeginFlags);
    const ULONG answer = m->Requirements(protocol::kRaytraceQuery);
    if (answer & protocol::kQueryReflects) raytraceFlags |= RT_REFLECTS;
    if (answer & protocol::kQueryRefracts) raytraceFlags |= RT_REFRACTS;
  }
  for (int i = 0; i < m->NumSubMtls(); ++i) bindRaytraceMaterial(m->GetSubMtl(i), false);
}

void Instance::scanMaterialTree(MtlBase* m) {
  if (!m) return;
  for (int i = 0; i < m->NumSubTexmaps(); ++i)
    if (m->SubTexmapOn(i)) scanMaterialTree(m->GetSubTexmap(i));
  // Texture maps end here once their switched-on sub-maps are walked; only materials get to set
  // wire and raytraceMaterial.
  if (m->SuperClassID() != MATERIAL_CLASS_ID) return;
  Mtl* mat = static_cast<Mtl*>(m);
  if (mat->Requirements(0) & MTLREQ_WIRE) wire = 1;
  CStr className;
  mat->GetClassName(className);
  if (protocol::HasClassNameWord(className)) raytraceMaterial = 1;
  for (int i = 0; i < mat->NumSubMtls(); ++i) scanMaterialTree(mat->GetSubMtl(i));
}

int Instance::setup() {
  const FrameView& v = *frameView;
  if (!active || !mesh || !node || !node->Renderable() || mesh->getNumFaces() == 0 ||
      mesh->getNumVerts() <= 2)
    return 0;

  // The node's switches at the instance's time.
  const int faces = mesh->getNumFaces();
  frame->faceCount += faces;
  vis = std::min(node->GetVisibility(renderTime), 1.0f);
  name = node->GetName();
  renderHidden = (node->IsHidden() || vis == 0.0f) ? 1 : 0;
  castShadows = node->CastShadows();
  receiveShadows = node->RcvShadows();
  nodeBackCull = node->GetBackCull();
  selected = 1;
  if (renderHidden && !v.rc.renderHiddenObjects) return 0;

  negParity = (flags & INST_NEG_PARITY) ? 1 : 0;
  lastVertex = mesh->getNumVerts() - 1;
  lastFace = faces - 1;
  backFacing.SetSize(faces);
  backFacing.ClearAll();
  crossesEye.SetSize(faces);
  crossesEye.ClearAll();
  frame->vertexCount += mesh->getNumVerts();
  wireColor = node->GetWireColor();
  raytraceFlags = 0;

  // The material's requirements and the per-face sets of a multi-material.
  faceTwoSided.SetSize(0);
  faceTransparent.SetSize(0);
  if (mtl) {
    subMtlCount = mtl->NumSubMtls();
    mtlFlags = mtl->Requirements(0) | mtl->LocalRequirements(0);
    twoSided = (mtlFlags & MTLREQ_2SIDE) ? 1 : 0;
    faceMap = (mtlFlags & MTLREQ_FACEMAP) ? 1 : 0;
    transparent = (mtlFlags & MTLREQ_TRANSP) ? 1 : 0;
    supersample = (mtlFlags & MTLREQ_SUPERSAMPLE) ? 1 : 0;
    // A per-face set is built only when the material as a whole lacks the flag and has several
    // sub-materials. Otherwise it stays at size 0, and twoSided or transparent speaks for the
    // whole mesh.
    if (!twoSided && subMtlCount > 1) buildFaceSet(faceTwoSided, MTLREQ_2SIDE);
    if (!transparent && subMtlCount > 1) buildFaceSet(faceTransparent, MTLREQ_TRANSP);
  } else {
    subMtlCount = 0;
    mtlFlags = 0;
    twoSided = faceMap = transparent = supersample = 0;
  }

  // The raytrace material learns that this renderer renders it.
  wire = 0;
  raytraceMaterial = 0;
  bindRaytraceMaterial(mtl, true);
  scanMaterialTree(mtl);

  // A material that needs texture coordinates on a mesh without them (once per job).
  if (v.job.firstFrame && !v.rc.isNetRender && (mtlFlags & MTLREQ_UV) &&
      !(mtlFlags & MTLREQ_FACEMAP) && (mesh->getNumTVerts() == 0 || !mesh->hasTextureFaces())) {
    CStr text;
    text.printf("Object %s requires texture coordinates and may not render correctly",
                name.c_str());
    MessageBox(GetCoreInterface()->GetMainWindow(), text, "Render Error", MB_OK);
  }

  faceRecords.assign(size_t(faces), FaceRecord{});
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Matrices, mesh transforms and bounds

void Instance::computeMatrices(const Matrix3& worldToCam) {
  worldToObj = Inverse(objToWorld);
  objToCam = objToWorld * worldToCam;
  camToObj = Inverse(objToCam);
  normalObjToWorld = rowsFromColumns(worldToObj);
  normalObjToCam = rowsFromColumns(camToObj);
  normalCamToObj = Inverse(normalObjToCam);

  // The vertices must still be in object space here, as objToCam takes the box to camera space.
  // radsq is the largest squared distance from the box centre in object units: a cube of side 2
  // gives 3.
  obBox = mesh->getBoundingBox();
  const Point3 c = obBox.Center();
  center = c * objToCam;
  radsq = 0.0f;
  for (const Point3& v : mesh->verts) radsq = std::max(radsq, (v - c).LengthSquared());
  camBox = obBox * objToCam;
  objMotBlurFrame = 0xffff;
  objBlurID = 0;
}

// Normals are made unit length again because N may scale. Face normals are moved even without
// withNormals, which adds the vertex normals. meshSpace is not touched, so the caller must set it
// to match.
void Instance::transformMesh(const Matrix3& P, const Matrix3& N, bool withNormals) {
  if (!mesh) return;
  for (Point3& v : mesh->verts) v = v * P;
  for (Point3& n : mesh->faceNormals) n = Normalize(VectorTransform(N, n));
  if (!withNormals) return;
  for (RVertex& rv : mesh->rVerts)
    if ((rv.rFlags & SPECIFIED_NORMAL) || rv.NormalCount() == 1)
      rv.rn.normal = Normalize(VectorTransform(N, rv.rn.normal));
  // The normals of the vertices with several.
  for (RNormal& r : mesh->extraNormals) r.normal = Normalize(VectorTransform(N, r.normal));
}

void Instance::computeWorldBox() {
  // The box starts inside out, so the first vertex within 1e8 of the origin replaces both corners.
  // The vertices must be in world space already; nothing here tests it.
  Box3 b(Point3(1e8f, 1e8f, 1e8f), Point3(-1e8f, -1e8f, -1e8f));
  for (int v = 0; v <= lastVertex && v < mesh->getNumVerts(); ++v) b += mesh->getVert(v);
  const Point3 e = b.pmax - b.pmin;
  const float ex = std::fabs(e.x), ey = std::fabs(e.y), ez = std::fabs(e.z);
  const float M = std::max(ex, std::max(ey, ez));
  const float m = std::min(ex, std::min(ey, ez));
  // A flat box grows by a thousandth of its size, any other by the context's margin.
  const float g = (m == 0.0f) ? M * 0.001f : frameView->rc.worldBoxMargin;
  b.EnlargeBy(g);
  worldBox = b;

  // The growth is tested before the size: a flat box of 200 x 100 x 0 grows by 0.2 and takes 0.01
  // at once. With a margin below 0.001, a solid box whose longest side is 50 takes 0.0001.
  if (g >= 0.001f || M > 1000.0f)
    hitEpsilon = 0.01f;
  else if (M > 100.0f)
    hitEpsilon = 0.001f;
  else if (M > 10.0f)
    hitEpsilon = 0.0001f;
  else if (M > 1.0f)
    hitEpsilon = 0.00001f;
  else
    hitEpsilon = M * 0.001f;
}

void Instance::enterCameraSpace() {
  if (!mesh || meshSpace != MESH_SPACE_WORLD) return;
  const Matrix3& W = frameView->rc.worldToCam;
  const Matrix3& V = frameView->rc.camToWorld;
  // Built again from the context's matrices, so that conversions during the pass use the same view
  // as the vertices. normalCamToObj stays as computeMatrices made it.
  objToCam = objToWorld * W;
  camToObj = Inverse(objToCam);
  normalObjToCam = rowsFromColumns(camToObj);
  passNormalCamToObj = Inverse(normalObjToCam);
  normalWorldToCam = rowsFromColumns(V);
  normalCamToWorld = Inverse(normalWorldToCam);
  transformMesh(W, normalWorldToCam, true);
  meshSpace = MESH_SPACE_CAMERA;
}

// Relies on camToWorld being the one enterCameraSpace saw; with another camera the vertices would
// not land where they started.
void Instance::leaveCameraSpace() {
  if (!mesh || meshSpace != MESH_SPACE_CAMERA) return;
  transformMesh(frameView->rc.camToWorld, normalCamToWorld, true);
  meshSpace = MESH_SPACE_WORLD;
}

void Instance::teardown() {
  // The way back is camera, world, object; leaveCameraSpace does nothing for a mesh already in
  // world space. A mesh neither copied nor handed over belongs to the scene object, so leaving it
  // moved would shift the object itself.
  if (mesh && meshSpace != MESH_SPACE_OBJECT) {
    leaveCameraSpace();
    transformMesh(worldToObj, Inverse(normalObjToWorld), true);
    meshSpace = MESH_SPACE_OBJECT;
  }
  faceRecords.clear();
  faceRecords.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Space conversion

Point3 Instance::convertPoint(const Point3& p, int from, int to) const {
  if (from == to) return p;
  const RenderContext& rc = frameView->rc;
  // Two base-3 digits give each pair of spaces its own case, provided the constants lie in 0 to 2.
  // Another pair returns the point unchanged.
  switch (from * 3 + to) {
    case MESH_SPACE_CAMERA * 3 + MESH_SPACE_OBJECT:
      return p * camToObj;
    case MESH_SPACE_CAMERA * 3 + MESH_SPACE_WORLD:
      return p * rc.camToWorld;
    case MESH_SPACE_WORLD * 3 + MESH_SPACE_CAMERA:
      return p * rc.worldToCam;
    case MESH_SPACE_WORLD * 3 + MESH_SPACE_OBJECT:
      return p * worldToObj;
    case MESH_SPACE_OBJECT * 3 + MESH_SPACE_CAMERA:
      return p * objToCam;
    case MESH_SPACE_OBJECT * 3 + MESH_SPACE_WORLD:
      return p * objToWorld;
  }
  return p;
}

Point3 Instance::convertVector(const Point3& v, int from, int to) const {
  if (from == to) return v;
  const RenderContext& rc = frameView->rc;
  switch (from * 3 + to) {
    // VectorTransform uses only the 3x3 part, so directions ignore translation, while their length
    // follows the scale of the matrix.
    case MESH_SPACE_CAMERA * 3 + MESH_SPACE_OBJECT:
      return VectorTransform(camToObj, v);
    case MESH_SPACE_CAMERA * 3 + MESH_SPACE_WORLD:
      return VectorTransform(rc.camToWorld, v);
    case MESH_SPACE_WORLD * 3 + MESH_SPACE_CAMERA:
      return VectorTransform(rc.worldToCam, v);
    case MESH_SPACE_WORLD * 3 + MESH_SPACE_OBJECT:
      return VectorTransform(worldToObj, v);
    case MESH_SPACE_OBJECT * 3 + MESH_SPACE_CAMERA:
      return VectorTransform(objToCam, v);
    case MESH_SPACE_OBJECT * 3 + MESH_SPACE_WORLD:
      return VectorTransform(objToWorld, v);
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Host render-instance interface

RenderInstance* Instance::Next() { return next; }

LightDesc* Instance::Light(int n) {
  // The index must pass both lightCount and the list's own size. A failure shows a message box
  // here, while ShadLight returns null silently.
  if (n < 0 || n >= lightCount || n >= lights.Count()) {
    CStr text;
    text.printf("Instance::Light(%d) AnzLight = %d", n, lightCount);
    MessageBox(nullptr, text, "Message", MB_OK);
    return nullptr;
  }
  return lights[n];
}

LightDesc* Instance::ShadLight(int n) {
  if (n < 0 || n >= shadowLightCount || n >= shadowLights.Count()) return nullptr;
  return shadowLights[n];
}

ULONG Instance::MtlRequirements(int mtlNum) { return mtl ? mtl->Requirements(mtlNum) : 0; }

Point3 Instance::GetFaceNormal(int faceNum) {
  // There can be fewer normals than faces until computeFacePlanes has filled them, hence the
  // second test.
  if (!faceInside(mesh, faceNum) || size_t(faceNum) >= mesh->faceNormals.size())
    return Point3(0, 0, 0);
  return convertVector(mesh->getFaceNormal(faceNum), meshSpace, MESH_SPACE_CAMERA);
}

Point3 Instance::GetFaceVertNormal(int faceNum, int vertNum) {
  if (!faceInside(mesh, faceNum) || vertNum < 0 || vertNum > 2) return Point3(0, 0, 0);
  return convertVector(mesh->getFaceVertexNormal(faceNum, vertNum), meshSpace, MESH_SPACE_CAMERA);
}

void Instance::GetFaceVertNormals(int faceNum, Point3 n[3]) {
  for (int k = 0; k < 3; ++k) n[k] = GetFaceVertNormal(faceNum, k);
}

Point3 Instance::GetCamVert(int vertNum) {
  if (!mesh || vertNum < 0 || vertNum >= mesh->getNumVerts()) return Point3(0, 0, 0);
  return convertPoint(mesh->getVert(vertNum), meshSpace, MESH_SPACE_CAMERA);
}

void Instance::GetObjVerts(int fnum, Point3 obp[3]) {
  if (!faceInside(mesh, fnum)) {
    obp[0] = obp[1] = obp[2] = Point3(0, 0, 0);
    return;
  }
  mesh->getFaceVerts(fnum, obp);
  for (int k = 0; k < 3; ++k) obp[k] = convertPoint(obp[k], meshSpace, MESH_SPACE_OBJECT);
}

void Instance::GetCamVerts(int fnum, Point3 cp[3]) {
  if (!faceInside(mesh, fnum)) {
    cp[0] = cp[1] = cp[2] = Point3(0, 0, 0);
    return;
  }
  mesh->getFaceVerts(fnum, cp);
  for (int k = 0; k < 3; ++k) cp[k] = convertPoint(cp[k], meshSpace, MESH_SPACE_CAMERA);
}

void computeFacePlanes(Instance* inst) {
  Mesh* mesh = inst->mesh;
  if (!mesh) return;
  const size_t nf = mesh->faces.size();
  // Normals are rebuilt only when their count differs from the face count; otherwise the existing
  // ones are used as they are.
  if (mesh->faceNormals.size() != nf) {
    mesh->faceNormals.resize(nf);
    for (size_t f = 0; f < nf; ++f) {
      Point3 p[3];
      mesh->getFaceVerts(int(f), p);
      mesh->faceNormals[f] = Normalize((p[1] - p[0]) ^ (p[2] - p[0]));
    }
  }
  inst->faceRecords.resize(nf);
  for (size_t f = 0; f < nf; ++f) {
    const Point3& N = mesh->faceNormals[f];
    const Point3& Q = mesh->verts[mesh->faces[f].v[2]];
    FaceRecord& rec = inst->faceRecords[f];
    // The plane is N . p + d = 0 in the space the vertices have now, so a later transformMesh
    // makes d stale. N = (0, 0, 1) through (3, 4, 5) gives d = -5.
    rec.d = -(N % Q);
    // axis is the largest component of N, so dropping it flattens the face without collapsing it
    // to a line. Ties go to the later axis: (0.7, 0.7, 0.1) gives 1, three equal components give
    // 2.
    const float ax = std::fabs(N.x), ay = std::fabs(N.y), az = std::fabs(N.z);
    if (ax > ay && ax > az)
      rec.axis = 0;
    else if (ax <= ay && ay > az)
      rec.axis = 1;
    else
      rec.axis = 2;
  }
}

}  // namespace veltra
