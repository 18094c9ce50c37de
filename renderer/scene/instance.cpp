#include "scene/instance.h"

#include "frame/raytrace_renderer.h"

namespace veltra {

Instance::Instance(INode* n, RaytraceRenderer* r, MtlBaseLib& lib, int number) {
  node = n;
  renderer = r;
  nodeID = number;
  active = 1;
  lastVertex = lastFace = -1;
  mtl = n ? n->GetMtl() : nullptr;
  if (mtl) lib.AddMtl(mtl);
}

Instance::~Instance() { releaseMesh(); }

void Instance::releaseMesh() {
  if (mesh && ownsMesh) delete mesh;
  mesh = nullptr;
  ownsMesh = 0;
  for (void* p : allocations) ::operator delete(p);
  allocations.clear();
}

RenderInstance* Instance::Next() { return next; }

LightDesc* Instance::Light(int n) {
  if (n < 0 || n >= lightCount) return nullptr;
  return lights[n];
}

LightDesc* Instance::ShadLight(int n) {
  if (n < 0 || n >= shadowLightCount) return nullptr;
  return shadowLights[n];
}

ULONG Instance::MtlRequirements(int mtlNum) { return mtl ? mtl->Requirements(mtlNum) : 0; }

Point3 Instance::GetFaceNormal(int faceNum) { return mesh->getFaceNormal(faceNum); }

Point3 Instance::GetFaceVertNormal(int faceNum, int vertNum) {
  return mesh->getFaceVertexNormal(faceNum, vertNum);
}

void Instance::GetFaceVertNormals(int faceNum, Point3 n[3]) {
  for (int k = 0; k < 3; ++k) n[k] = mesh->getFaceVertexNormal(faceNum, k);
}

Point3 Instance::GetCamVert(int vertNum) { return mesh->getVert(vertNum); }

void Instance::GetObjVerts(int fnum, Point3 obp[3]) { mesh->getFaceVerts(fnum, obp); }

void Instance::GetCamVerts(int fnum, Point3 cp[3]) { mesh->getFaceVerts(fnum, cp); }

}  // namespace veltra
