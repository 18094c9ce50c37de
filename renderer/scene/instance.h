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

#include <memory>
#include <string>
#include <vector>

#include "host/mtl.h"
#include "host/render.h"

namespace veltra {

struct FrameView;
struct FrameSetup;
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
  // Takes the node's material, or makes a placeholder in its wire colour; adds it to lib.
  // view: the frame the instance takes part in; frame: where its set-up adds its face and vertex
  // counts (the same frame).
  Instance(INode* node, const FrameView* view, FrameSetup* frame, MtlBaseLib& lib, int number);
  // Releases the mesh and deletes a placeholder material.
  ~Instance() override;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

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
  // Deletes the mesh when it is the instance's own and every block of allocations.
  void releaseMesh();
  // Makes m the instance's mesh, its own (the mesh it owned before is deleted).
  void adoptMesh(std::unique_ptr<Mesh> m);
  // Whether the mesh is the instance's own.
  bool ownsMesh() const { return mesh && mesh == ownedMesh.get(); }
  // Evaluates the node at t for the view: visibility, transform, parity and render mesh.
  // Returns 1, or 0 when the object gives no mesh (the instance is then inactive).
  int evaluate(TimeValue t, View& view);
  // Reads the node's switches and the material's requirements, binds the raytrace material and
  // makes the per-face records; 1 when the instance takes part in the frame.
  int setup();
  // The frame's matrices with the view's world-to-camera transform W, the object box, centre,
  // radius and camera box.
  void computeMatrices(const Matrix3& worldToCam);
  // Every vertex by P; face normals and (withNormals) render normals by N's rotation.
  void transformMesh(const Matrix3& P, const Matrix3& N, bool withNormals);
  // worldBox and hitEpsilon from the current mesh.
  void computeWorldBox();
  // World space to the camera space of the pass (render context's worldToCam) and back.
  void enterCameraSpace();
  void leaveCameraSpace();
  // Back to object space; faceRecords freed.
  void teardown();
  // Time of blur copy i of n around t for a span of ticks, spread evenly over t +- span/2.
  static TimeValue blurCopyTime(TimeValue t, int i, int n, int span);

  // Point and vector conversion between mesh spaces (0 camera, 1 world, 2 object).
  Point3 convertPoint(const Point3& p, int from, int to) const;
  Point3 convertVector(const Point3& v, int from, int to) const;

  // --- Fields (the host interface's fields are in RenderInstance: flags, mtl, wireSize, mesh,
  // vis, nodeID, motion-blur frame and id, objToWorld, objToCam, normalObjToCam, camToObj,
  // obBox, center, radsq).
  Matrix3 normalCamToObj;             // inverse of normalObjToCam at frame setup
  INode* node = nullptr;              // the scene node (not owned)
  Object* evalObject = nullptr;       // the object of the node's world state
  int meshSpace = MESH_SPACE_OBJECT;  // the space the mesh coordinates are in
  Box3 camBox;                        // obBox through objToCam
  Instance* next = nullptr;           // the host's instance chain (table order)
  std::vector<void*> allocations;     // blocks released with the mesh
  int lightCount = 0, shadowLightCount = 0;
  Tab<LightDesc*> lights;                // descriptors of the lights that illuminate it
  Tab<LightDesc*> shadowLights;          // descriptors of the lights it casts shadows for
  float hitEpsilon = 0.0f;               // distance tolerance of ray hits on this instance
  const FrameView* frameView = nullptr;  // the frame it takes part in
  FrameSetup* frame = nullptr;           // where its set-up counts faces and vertices
  ImageBlurMap* blurMap = nullptr;       // image-motion-blur map, null without one
  ULONG mtlFlags = 0;                    // the material's requirements (sub-material 0)
  int subMtlCount = 0;
  BitArray backFacing;       // per face, current pass (first-hit and ray parts)
  BitArray crossesEye;       // per face, current pass (first-hit part)
  BitArray faceTransparent;  // per face: its sub-material needs transparency
  BitArray faceTwoSided;     // per face: its sub-material is two-sided
  int raytraceMaterial = 0;  // the raytrace material is in the material tree
  std::string name;          // the node's name
  DWORD wireColor = 0;
  UBYTE raytraceFlags = 0;  // RT_REFLECTS, RT_REFRACTS from the material's answer
  int motionBlurType = 0;   // 0 none, 1 object, 2 image
  int transparent = 0;      // mtlFlags bit 3
  int supersample = 0;      // mtlFlags bit 21
  int renderHidden = 0;     // hidden node, or visibility exactly 0
  int castShadows = 1, receiveShadows = 1;
  int selected = 1;                     // 1; for a selection render the node's selection
  int twoSided = 0;                     // mtlFlags bit 0
  int faceMap = 0;                      // mtlFlags bit 5
  int nodeBackCull = 0;                 // the node's back-face-cull switch
  int wire = 0;                         // some material of the tree renders as wire
  TimeValue renderTime = 0;             // evaluation time (blur copies: their own)
  int blurCopyIndex = -1;               // -1, or 0..n-1 for object-motion-blur copies
  int active = 1;                       // the instance has a usable mesh this frame
  int lastVertex = -1, lastFace = -1;   // counts - 1
  std::vector<FaceRecord> faceRecords;  // per face, zeroed at setup, filled per pass
  Box3 worldBox;                        // bounds of the mesh in its current space, with margin
  // First-hit pass fields (raster of the pass's buffer).
  struct {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  } screenRect;
  float nearZ = 0.0f, farZ = 0.0f;       // largest and smallest box corner z
  int visibility = 0;                    // VIS_IN_FRONT, VIS_INVISIBLE
  ObjectOctree* objectOctree = nullptr;  // the triangle octree while the scene octree exists
  Matrix3 worldToObj;
  Matrix3 normalObjToWorld;                               // rows: the columns of worldToObj
  Matrix3 toPastCamera, toFutureCamera, savedWorldToObj;  // image motion blur
  Matrix3 passNormalCamToObj;  // inverse of normalObjToCam of the current pass
  Matrix3 normalWorldToCam;    // rows: the columns of the context's camToWorld
  Matrix3 normalCamToWorld;
  // The mesh when it is the instance's own (a private copy, or one the object asked the
  // renderer to delete); mesh points at it then, and otherwise at the object's own mesh.
  std::unique_ptr<Mesh> ownedMesh;
  int negParity = 0;  // the node's transform mirrors

 private:
  void bindRaytraceMaterial(Mtl* m, bool top);
  void scanMaterialTree(MtlBase* m);
  void buildFaceSet(BitArray& set, ULONG bit);
};

// The face planes of one instance (d and dominant axis into faceRecords), from the mesh's face
// normals in the mesh's current space (face normals are computed when the mesh has none).
void computeFacePlanes(Instance* inst);

}  // namespace veltra
