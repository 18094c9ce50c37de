// A render instance: one rendered node, or one object-motion-blur copy of it. It holds the
// node's material, its evaluated mesh and the space the mesh is in (object between frames,
// world while a frame is prepared, the camera space of the pass while lines are rendered), the
// node's transforms and bounds, the hit epsilon, per-face records, the light lists and the
// raytrace flags. It answers the host's render-instance interface for materials and the shade
// context.
//
// Created by the scene scan in Open (main thread), prepared per frame (main thread), read-only
// while the workers render except the per-face bits the intersection parts own.
#pragma once

#include <string>
#include <vector>

#include "host/render.h"

namespace veltra {

class RaytraceRenderer;
class RenderLight;
class ObjectOctree;
struct ImageBlurMap;

// Mesh spaces.
constexpr int MESH_SPACE_CAMERA = 0;
constexpr int MESH_SPACE_WORLD = 1;
constexpr int MESH_SPACE_OBJECT = 2;

// Instance flags (RenderInstance::flags).
constexpr ULONG INST_HIDDEN = 0x1;
constexpr ULONG INST_NEG_PARITY = 0x10;

// Raytrace flags.
constexpr int RT_REFLECTS = 2;
constexpr int RT_REFRACTS = 4;

// Visibility bits of a first-hit pass.
constexpr int VIS_IN_FRONT = 1;   // wholly in front of the eye: no eye-plane clipping needed
constexpr int VIS_INVISIBLE = 2;  // not seen in this pass

// Per face: the plane constant d (N . p + d = 0 on the face) and the dominant axis of N.
struct FaceRecord {
  float d = 0.0f;
  int16_t axis = 0;  // 0 x, 1 y, 2 z
};

class Instance : public RenderInstance {
 public:
  Instance(INode* node, RaytraceRenderer* renderer, MtlBaseLib& lib, int number);
  ~Instance() override;

  // --- Host render-instance interface.
  RenderInstance* Next() override;
  Interval MeshValidity() override { return FOREVER; }
  int NumLights() override { return lightCount; }
  LightDesc* Light(int n) override;
  int NumShadLights() override { return shadowLightCount; }
  LightDesc* ShadLight(int n) override;
  INode* GetINode() override { return node; }
  Object* GetEvalObject() override { return evalObject; }
  ULONG MtlRequirements(int mtlNum) override;
  Point3 GetFaceNormal(int faceNum) override;
  Point3 GetFaceVertNormal(int faceNum, int vertNum) override;
  void GetFaceVertNormals(int faceNum, Point3 n[3]) override;
  Point3 GetCamVert(int vertNum) override;
  void GetObjVerts(int fnum, Point3 obp[3]) override;
  void GetCamVerts(int fnum, Point3 cp[3]) override;

  // --- Per-frame operations (main thread).
  void releaseMesh();
  int evaluate(TimeValue t, View& view);      // 1, or 0 when no mesh
  int setup();                                // 1 when the instance takes part in the frame
  void computeMatrices(const Matrix3& worldToCam);
  void transformMesh(const Matrix3& P, const Matrix3& N, bool withNormals);
  void computeWorldBox();                     // worldBox and hitEpsilon from the current mesh
  void enterCameraSpace();
  void leaveCameraSpace();
  void teardown();                            // back to object space, faceRecords freed

  // Point and vector conversion between mesh spaces (0 camera, 1 world, 2 object).
  Point3 convertPoint(const Point3& p, int from, int to) const;
  Point3 convertVector(const Point3& v, int from, int to) const;

  // --- Fields (the host interface's fields are in RenderInstance).
  Matrix3 normalCamToObj;
  INode* node = nullptr;
  Object* evalObject = nullptr;
  int meshSpace = MESH_SPACE_OBJECT;
  Box3 camBox;
  Instance* next = nullptr;
  std::vector<void*> allocations;       // blocks released with the mesh
  int lightCount = 0, shadowLightCount = 0;
  Tab<LightDesc*> lights;
  Tab<LightDesc*> shadowLights;
  float hitEpsilon = 0.0f;
  RaytraceRenderer* renderer = nullptr;
  ImageBlurMap* blurMap = nullptr;
  ULONG mtlFlags = 0;
  int subMtlCount = 0;
  BitArray backFacing;
  BitArray crossesEye;
  BitArray faceTransparent;
  BitArray faceTwoSided;
  int raytraceMaterial = 0;
  std::string name;
  DWORD wireColor = 0;
  UBYTE raytraceFlags = 0;
  int motionBlurType = 0;
  int transparent = 0;
  int supersample = 0;
  int renderHidden = 0;
  int castShadows = 1, receiveShadows = 1;
  int selected = 1;
  int twoSided = 0;
  int faceMap = 0;
  int nodeBackCull = 0;
  int wire = 0;
  TimeValue renderTime = 0;
  int blurCopyIndex = -1;
  int active = 1;
  int lastVertex = -1, lastFace = -1;
  std::vector<FaceRecord> faceRecords;
  Box3 worldBox;
  // First-hit pass fields.
  struct { int x0 = 0, x1 = 0, y0 = 0, y1 = 0; } screenRect;
  float nearZ = 0.0f, farZ = 0.0f;
  int visibility = 0;
  ObjectOctree* objectOctree = nullptr;
  Matrix3 worldToObj;
  Matrix3 normalObjToWorld;
  Matrix3 toPastCamera, toFutureCamera, savedWorldToObj;
  Matrix3 passNormalCamToObj;
  Matrix3 normalWorldToCam;
  Matrix3 normalCamToWorld;
  int ownsMesh = 0;
  int negParity = 0;
};

}  // namespace veltra
