// Scene nodes and the objects they carry.
//
// An INode places an object in the scene: it sits in a tree under the scene root, has a name, an
// animated transform (a PRS controller under the parent's transform, followed by the object
// offset), a visibility track, render switches, a material and a motion-blur kind. World-state
// evaluation gives the node's object; geometric objects give render meshes for a view. The
// renderer's scene scan, its instances and its lights read nodes through this interface only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/controller.h"
#include "host/mesh.h"
#include "host/object.h"

class INode;
class Mtl;

// The view a render mesh is evaluated for.
class View {
 public:
  virtual ~View() = default;
  float screenW = 0, screenH = 0;  // output size in pixels
  Matrix3 worldToView;
  int projType = -1;  // 0 perspective, 1 parallel, -1 not set
  float fov = 0.0f;
  float pixelSize = 1.0f;
  Matrix3 affineTM;
  // Projects a view-space point to the screen.
  virtual Point2 ViewToScreen(Point3 p) = 0;
};

// ---------------------------------------------------------------------------------------------
// Objects

class Object;

// The result of evaluating a node's world state.
struct ObjectState {
  Object* obj = nullptr;
};

class Object : public ReferenceTarget {
 public:
  // Evaluation at a time (objects without a modifier stack answer themselves).
  virtual ObjectState Eval(TimeValue t) { return ObjectState{this}; }
  // Whether the object renders at all (a shape only when its renderable switch is on).
  virtual int IsRenderable() { return 1; }
  // Object-space bounds.
  virtual Box3 GetBoundingBox(TimeValue t) { return Box3(); }
  // Files the object needs (none by default).
};

// Geometric objects (super class 0x10).
class GeomObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  // The mesh to render at t for the node and view. needDelete tells the caller whether it must
  // delete the mesh. May return null when the object has no mesh.
  virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) = 0;
  Box3 GetBoundingBox(TimeValue t) override;
};

// An editable triangle mesh held by the object.
class TriObject : public GeomObject {
 public:
  Class_ID ClassID() override { return TRIOBJ_CLASS_ID; }
  void GetClassName(CStr& s) override { s = "Editable Mesh"; }
  Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override {
    needDelete = 0;
    return &mesh;
  }
  ReferenceTarget* Clone() override;
  int Save(ISave* isave) override;
  int Load(ILoad* iload) override;
  Mesh mesh;
};

// Shapes (super class 0x40): splines that render as tubes when their renderable switch is on.
class ShapeObject : public GeomObject {
 public:
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
  int IsRenderable() override { return renderable; }
  int renderable = 0;
  float thickness = 1.0f;  // tube diameter when rendered
  int sides = 8;           // tube sides
};

// Helpers (super class 0x50).
class HelperObject : public Object {
 public:
  SClass_ID SuperClassID() override { return HELPER_CLASS_ID; }
  int IsRenderable() override { return 0; }
};

// ---------------------------------------------------------------------------------------------
// INode

// Motion-blur kinds of a node.
constexpr int MOTION_BLUR_NONE = 0;
constexpr int MOTION_BLUR_OBJECT = 1;
constexpr int MOTION_BLUR_IMAGE = 2;

class INode : public ReferenceTarget {
 public:
  INode();
  INode(const INode&) = delete;
  INode& operator=(const INode&) = delete;
  ~INode() override;
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(1, 0); }
  void GetClassName(CStr& s) override { s = "Node"; }

  // References: 0 transform controller, 1 object, 2 material, 3 visibility track.
  int NumRefs() override { return 4; }
  ReferenceTarget* GetReference(int i) override;
  void SetReference(int i, ReferenceTarget* r) override;

  // Tree. A node owns its children; the scene root has no parent.
  const char* GetName() const { return name_.c_str(); }
  void SetName(const char* n) { name_ = n ? n : ""; }
  INode* GetParentNode() const { return parent_; }
  int NumberOfChildren() const { return int(children_.size()); }
  INode* GetChildNode(int i) const;
  // Makes child a child of this node (detaching it from its old parent). Attaching a node below
  // itself or one of its own descendants is refused (the tree stays a tree).
  void AttachChild(INode* child);
  // Removes child from this node without deleting it.
  void DetachChild(INode* child);
  bool IsRootNode() const { return isRoot_; }
  void SetRootNode(bool r) { isRoot_ = r; }

  // Transforms. The node transform is the local PRS transform applied under the parent's node
  // transform; the object transform applies the object offset before it.
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
  void SetObjOffset(const Matrix3& m) { objOffset_ = m; }
  const Matrix3& GetObjOffset() const { return objOffset_; }
  PRSControl* GetTMController() { return tm_; }
  void SetTMController(PRSControl* c) { ReplaceReference(0, c); }

  // Visibility at t: negative = hidden, 0..1 = visible with that opacity (1 without a track).
  float GetVisibility(TimeValue t, Interval* valid = nullptr);
  FloatControl* GetVisController() { return vis_; }
  void SetVisController(FloatControl* c) { ReplaceReference(3, c); }

  // Switches.
  int IsHidden() const { return hidden; }
  void Hide(bool h) { hidden = h; }
  int Renderable() const { return renderable; }
  int CastShadows() const { return castShadows; }
  int RcvShadows() const { return receiveShadows; }
  int GetBackCull() const { return backCull; }
  DWORD GetWireColor() const { return wireColor; }
  int Selected() const { return selected; }
  int IsGroupHead() const { return groupHead; }
  int IsGroupMember() const { return groupMember; }
  int MotBlur() const { return motionBlur; }
  int GetGBufID() const { return gbufId; }
  void SetGBufID(int id) { gbufId = id; }

  int hidden = 0;
  int renderable = 1;
  int castShadows = 1;
  int receiveShadows = 1;
  int backCull = 1;
  DWORD wireColor = RGB(0x87, 0x87, 0x87);
  int selected = 0;
  int groupHead = 0;
  int groupMember = 0;
  int motionBlur = MOTION_BLUR_NONE;
  int gbufId = 0;

  // Material and object.
  Mtl* GetMtl() { return mtl_; }
  void SetMtl(Mtl* m);
  Object* GetObjectRef() { return obj_; }
  void SetObjectRef(Object* o);

  // Evaluates the object at t. With evalHidden 0 a hidden node gives no object.
  ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = 1);

  // The first node of the subtree (this node included) with the given name, or null.
  INode* FindByName(const char* name);

 private:
  std::string name_;
  INode* parent_ = nullptr;
  std::vector<INode*> children_;
  bool isRoot_ = false;
  Matrix3 objOffset_;
  PRSControl* tm_ = nullptr;
  Object* obj_ = nullptr;
  Mtl* mtl_ = nullptr;
  FloatControl* vis_ = nullptr;
};
