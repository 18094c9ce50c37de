/*
 * Builds small node trees under a Scene's root and checks what they answer about transforms,
 * visibility, parentage and deletion. AddNode makes, places and attaches the nodes, and the
 * positions are chosen so that composing in the wrong order lands on a different point. Calls that
 * depend on time take an Interval that starts as FOREVER and comes back cut down to the span over
 * which the answer holds.
 */
#include "host/node.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/scene.h"
#include "veltra_test/geom_expect.h"

namespace {

using veltra::test::ExpectNear;

constexpr float kPi = 3.14159265358979f;

INode* AddNode(INode* parent, const char* name, Point3 pos) {
  auto* n = new INode();
  n->SetName(name);
  n->GetTMController()->Position()->SetValue(0, &pos);
  parent->AttachChild(n);
  return n;
}

// Counts its deletions, to see what a node takes with it.
class CountedObject : public TriObject {
 public:
  // Keeps a reference, so the counter must outlive the object.
  explicit CountedObject(int& deleted) : deleted_(deleted) {}
  ~CountedObject() override { ++deleted_; }

 private:
  int& deleted_;
};

TEST(INode, ChildTransformsComposeUnderTheParent) {
  Scene scene;
  INode* root = scene.Root();
  // The root's own transform never applies to its children.
  Point3 far(1000, 0, 0);
  root->GetTMController()->Position()->SetValue(0, &far);
  INode* parent = AddNode(root, "parent", Point3(10, 0, 0));
  // A quarter turn about z takes the child's local (1, 0, 0) to (0, 1, 0); added to the parent's
  // (10, 0, 0) that gives (10, 1, 0). The grandchild is offset along z, which the turn leaves
  // alone.
  parent->GetTMController()->Rotation()->constant = Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1));
  INode* child = AddNode(parent, "child", Point3(1, 0, 0));
  INode* grandChild = AddNode(child, "grandchild", Point3(0, 0, 3));
  ExpectNear(parent->GetNodeTM(0).GetTrans(), Point3(10, 0, 0), 1e-5f, "parent");
  ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(10, 1, 0), 1e-5f, "child");
  ExpectNear(grandChild->GetNodeTM(0).GetTrans(), Point3(10, 1, 3), 1e-5f, "grandchild");
  // The object offset applies in the node's space, before the node transform.
  child->SetObjOffset(TransMatrix(Point3(2, 0, 0)));
  // The child inherits the quarter turn, so the offset (2, 0, 0) becomes (0, 2, 0) in the world
  // and takes y from 1 to 3.
  ExpectNear(child->GetObjectTM(0).GetTrans(), Point3(10, 3, 0), 1e-5f, "object offset");
  ExpectNear(child->GetNodeTM(0).GetTrans(), Point3(10, 1, 0), 1e-5f, "node transform unchanged");
  EXPECT_EQ(root->FindByName("grandchild"), grandChild);
  EXPECT_EQ(scene.AllNodes(), (std::vector<INode*>{parent, child, grandChild}));
}

TEST(INode, AnimatedParentMovesTheChildAndNarrowsValidity) {
  Scene scene;
  INode* parent = AddNode(scene.Root(), "parent", Point3(0, 0, 0));
  parent->GetTMController()->Position()->AddKey(0, Point3(0, 0, 0));
  parent->GetTMController()->Position()->AddKey(160, Point3(0, 16, 0));
  INode* child = AddNode(parent, "child", Point3(1, 0, 0));
  // Outside the keys at 0 and 160 the end values hold, so validity runs to infinity on that side.
  // Time 80 is halfway between them: y is 8, and only that instant is valid. The child's own
  // constant position narrows nothing.
  struct Case {
    TimeValue t;
    Point3 pos;
    Interval valid;
  } cases[] = {
      {-80, {1, 0, 0}, Interval(TIME_NegInfinity, 0)},
      {80, {1, 8, 0}, Interval(80, 80)},
      {400, {1, 16, 0}, Interval(160, TIME_PosInfinity)},
  };
  for (const Case& c : cases) {
    Interval valid = FOREVER;
    ExpectNear(child->GetNodeTM(c.t, &valid).GetTrans(), c.pos, 1e-5f, "t " + std::to_string(c.t));
    EXPECT_EQ(valid, c.valid) << "t " << c.t;
  }
}

TEST(INode, TheTreeStaysATree) {
  Scene scene;
  INode* a = AddNode(scene.Root(), "a", Point3());
  INode* b = AddNode(a, "b", Point3());
  INode* c = AddNode(b, "c", Point3());
  // Both calls must change nothing, as either would close a loop in the tree.
  a->AttachChild(a);
  c->AttachChild(a);  // a is an ancestor of c
  EXPECT_EQ(a->GetParentNode(), scene.Root());
  EXPECT_EQ(c->NumberOfChildren(), 0);
  scene.Root()->AttachChild(c);  // moving a node detaches it from its old parent
  EXPECT_EQ(b->NumberOfChildren(), 0);
  EXPECT_EQ(c->GetParentNode(), scene.Root());
  EXPECT_EQ(scene.Root()->NumberOfChildren(), 2);
}

TEST(INode, DeletingANodeTakesItsSubtreeAndReleasesShared) {
  // Declared before the scene and so destroyed after it: an object deleted during the scene's
  // teardown still finds its counter.
  int deleted = 0;
  Scene scene;
  INode* a = AddNode(scene.Root(), "a", Point3());
  INode* b = AddNode(a, "b", Point3());
  INode* keep = AddNode(scene.Root(), "keep", Point3());
  auto* owned = new CountedObject(deleted);
  auto* shared = new CountedObject(deleted);
  b->SetObjectRef(owned);
  a->SetObjectRef(shared);
  keep->SetObjectRef(shared);
  // b goes with a and was the only user of owned; shared loses a but is still used by keep.
  a->DeleteMe();
  EXPECT_EQ(deleted, 1) << "only the object no other node uses goes";
  EXPECT_EQ(scene.Root()->NumberOfChildren(), 1);
  EXPECT_EQ(keep->GetObjectRef(), shared);
}

TEST(INode, WorldStateAndVisibility) {
  Scene scene;
  INode* n = AddNode(scene.Root(), "n", Point3());
  EXPECT_EQ(n->EvalWorldState(0).obj, nullptr);
  auto* obj = new TriObject();
  n->SetObjectRef(obj);
  n->Hide(true);
  EXPECT_EQ(n->EvalWorldState(0).obj, obj);
  // The second argument 0 leaves a hidden node unevaluated; without it, as above, hiding makes no
  // difference.
  EXPECT_EQ(n->EvalWorldState(0, 0).obj, nullptr) << "hidden, not evaluated";
  EXPECT_EQ(n->GetVisibility(0), 1.0f);
  auto* vis = new FloatControl();
  vis->AddKey(0, 1.0f);
  vis->AddKey(100, -1.0f);
  n->SetVisController(vis);
  Interval valid = FOREVER;
  // A quarter of the way from 1 to -1: 1 - 2 * 0.25 = 0.5.
  EXPECT_FLOAT_EQ(n->GetVisibility(25, &valid), 0.5f);
  EXPECT_EQ(valid, Interval(25, 25));
  // Negative values come back as they are, not clamped to 0.
  EXPECT_LT(n->GetVisibility(100), 0.0f);
}

}  // namespace
