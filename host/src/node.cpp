/*
 * Implements the scene tree: nodes own their children through children_ and parent_, while
 * controller, object and material hang on numbered reference slots. Transforms are pulled on
 * demand by recursing up the parents, and each query narrows the caller's validity interval. Slot
 * changes go through ReplaceReference, which keeps the targets' dependent lists in step.
 */
#include "host/node.h"

#include <algorithm>

#include "host/mtl.h"

Box3 GeomObject::GetBoundingBox(TimeValue t) {
  struct NullView : View {
    Point2 ViewToScreen(Point3 p) override { return Point2(p.x, p.y); }
  } view;
  BOOL needDelete = 0;
  Mesh* m = GetRenderMesh(t, nullptr, view, needDelete);
  if (!m) return Box3();
  Box3 b = m->getBoundingBox();
  // GetRenderMesh sets needDelete when the mesh was made for this call; otherwise it stays with
  // its owner.
  if (needDelete) delete m;
  return b;
}

// ---------------------------------------------------------------------------------------------

INode::INode() {
  // A node is held by its parent (or the scene), not by references.
  SetAFlag(A_HELD_BY_HOST);
  ReplaceReference(0, new PRSControl());
}

INode::~INode() {
  for (INode* c : children_) {
    // Clearing parent_ first keeps the child's destructor from calling DetachChild here and
    // erasing from children_ during this loop.
    c->parent_ = nullptr;
    c->DeleteMe();
  }
  children_.clear();
  if (parent_) parent_->DetachChild(this);
  // Must happen in this destructor: in a base destructor the virtual calls would no longer reach
  // these slots.
  DeleteAllRefs();
}

ReferenceTarget* INode::GetReference(int i) {
  switch (i) {
    case 0:
      return tm_;
    case 1:
      return obj_;
    case 2:
      return mtl_;
    case 3:
      return vis_;
    default:
      return nullptr;
  }
}

// Stores the raw pointer only; slot numbers and types must match GetReference.
void INode::SetReference(int i, ReferenceTarget* r) {
  switch (i) {
    case 0:
      tm_ = static_cast<PRSControl*>(r);
      break;
    case 1:
      obj_ = static_cast<Object*>(r);
      break;
    case 2:
      mtl_ = static_cast<Mtl*>(r);
      break;
    case 3:
      vis_ = static_cast<FloatControl*>(r);
      break;
    default:
      break;
  }
}

INode* INode::GetChildNode(int i) const {
  assert1(i >= 0 && i < NumberOfChildren());
  return children_[size_t(i)];
}

void INode::AttachChild(INode* child) {
  if (!child) return;
  // Walking up to the root refuses a link that would close a cycle, which would make GetNodeTM
  // recurse forever.
  for (INode* a = this; a; a = a->parent_)
    if (a == child) return;  // child is this node or one of its ancestors
  if (child->parent_) child->parent_->DetachChild(child);
  child->parent_ = this;
  children_.push_back(child);
}

void INode::DetachChild(INode* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) {
    children_.erase(it);
    child->parent_ = nullptr;
  }
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
  Interval iv = FOREVER;
  // The parent's matrix is the starting value that the controller then modifies in place. A root
  // parent contributes identity.
  Matrix3 m = (parent_ && !parent_->isRoot_) ? parent_->GetNodeTM(t, &iv) : Matrix3();
  if (tm_) tm_->GetValue(t, &m, iv);
  if (valid) *valid &= iv;
  return m;
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
  // Row vectors: the offset applies first, then the node transform.
  return objOffset_ * GetNodeTM(t, valid);
}

float INode::GetVisibility(TimeValue t, Interval* valid) {
  if (!vis_) return 1.0f;
  Interval iv = FOREVER;
  float v = 1.0f;
  vis_->GetValue(t, &v, iv);
  if (valid) *valid &= iv;
  return v;
}

void INode::SetMtl(Mtl* m) { ReplaceReference(2, m); }

void INode::SetObjectRef(Object* o) { ReplaceReference(1, o); }

ObjectState INode::EvalWorldState(TimeValue t, BOOL evalHidden) {
  if (!obj_ || (!evalHidden && hidden)) return ObjectState{};
  return obj_->Eval(t);
}

// Depth-first, the node before its children, so the first match in that order wins; a null name
// matches nothing.
INode* INode::FindByName(const char* name) {
  if (name && name_ == name) return this;
  for (INode* c : children_)
    if (INode* n = c->FindByName(name)) return n;
  return nullptr;
}
