// What the renderer's scene scan, instances and lights rely on from nodes carrying the host's
// built-in objects: animated transforms, visibility, world-state evaluation and render meshes,
// group membership, cameras aimed by their target.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "host/builtin/cameras.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "host/builtin/primitives.h"
#include "host/scene.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Without an object the node is a bare transform, which is what group heads and camera targets
// need here. The returned pointer is for use during the test only; the tests attach nodes to the
// tree and never delete them.
INode* AddNode(INode* parent, const char* name, Object* obj = nullptr) {
  auto* n = new INode();
  n->SetName(name);
  if (obj) n->SetObjectRef(obj);
  parent->AttachChild(n);
  return n;
}

void ExpectPointNear(const Point3& a, const Point3& b, float eps, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

TEST(NodeAnimation, PositionRotationAndScaleKeysBetweenAndBeyond) {
  Scene scene;
  INode* n = AddNode(scene.Root(), "n", new SphereObject());
  PRSControl* prs = n->GetTMController();
  prs->Position()->AddKey(0, Point3(0, 0, 0));
  prs->Position()->AddKey(100, Point3(10, 0, 0));
  prs->Rotation()->AddKey(0, Quat());
  prs->Rotation()->AddKey(100, Quat::FromAngleAxis(kPi / 2, Point3(0, 0, 1)));
  prs->ScaleTrack()->AddKey(0, Point3(1, 1, 1));
  prs->ScaleTrack()->AddKey(100, Point3(3, 3, 3));
  n->SetObjOffset(TransMatrix(Point3(1, 0, 0)));
  // The object's local point (1, 0, 0) after the offset: scaled, turned about z, moved.
  struct Case {
    TimeValue t;
    float scale, angle;
    Point3 pos;
  } cases[] = {
      {-50, 1, 0, {0, 0, 0}},        {0, 1, 0, {0, 0, 0}},          {50, 2, kPi / 4, {5, 0, 0}},
      {100, 3, kPi / 2, {10, 0, 0}}, {500, 3, kPi / 2, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    Matrix3 tm = n->GetObjectTM(c.t);
    // The offset comes first and moves (1, 0, 0) to (2, 0, 0), hence the factor 2. At t 50 the
    // scale is 2 and the angle 45 degrees, so the point lies 4 from the node: (5 + 2.83, 2.83, 0).
    // Before the first key and after the last one the end values hold.
    Point3 expected = c.pos + Point3(std::cos(c.angle), std::sin(c.angle), 0) * (2.0f * c.scale);
    ExpectPointNear(Point3(1, 0, 0) * tm, expected, 1e-4f, "t " + std::to_string(c.t));
  }
  // Smooth position keys pass through the keys and ease between them.
  prs->Position()->keys.clear();
  for (auto [t, x] : {std::pair{0, 0.0f}, {100, 10.0f}, {200, 0.0f}})
    prs->Position()->AddKey(t, Point3(x, 0, 0), KeyInterp::Smooth);
  EXPECT_NEAR(n->GetNodeTM(100).GetTrans().x, 10.0f, 1e-4f);
  // Linear keys would give exactly 5 here. The bounds ask for a curve that is ahead of the
  // straight line but does not overshoot the key at 10.
  float mid = n->GetNodeTM(50).GetTrans().x;
  EXPECT_GT(mid, 5.0f) << "eases into the turning point";
  EXPECT_LT(mid, 10.0f);
  EXPECT_NEAR(n->GetNodeTM(150).GetTrans().x, mid, 1e-4f) << "symmetric keys, symmetric curve";
}

TEST(NodeAnimation, VisibilityTrackHidesWhenNegative) {
  Scene scene;
  INode* n = AddNode(scene.Root(), "n", new BoxObject());
  auto* vis = new FloatControl();
  vis->AddKey(0, 1.0f);
  vis->AddKey(100, 0.0f);
  vis->AddKey(200, -1.0f);
  n->SetVisController(vis);
  struct Case {
    TimeValue t;
    float vis;
  } cases[] = {{-100, 1.0f}, {50, 0.5f}, {100, 0.0f}, {150, -0.5f}, {900, -1.0f}};
  // Values between keys are linear, so t 150 lies halfway between 0 and -1. Negative values come
  // back unclamped, which keeps a hidden node distinct from one that has merely reached 0.
  for (const Case& c : cases) EXPECT_NEAR(n->GetVisibility(c.t), c.vis, 1e-6f) << "t " << c.t;
}

TEST(NodeScene, ScanSeesObjectsBySuperClassAndRenderability) {
  Scene scene;
  INode* sphere = AddNode(scene.Root(), "sphere", new SphereObject());
  INode* hidden = AddNode(scene.Root(), "hidden", new BoxObject());
  hidden->Hide(true);
  INode* unrenderable = AddNode(scene.Root(), "unrenderable", new TorusObject());
  unrenderable->renderable = 0;
  INode* circle = AddNode(scene.Root(), "circle", new CircleShape());
  INode* light = AddNode(scene.Root(), "light", new GenLight(SPOT_LGT));
  INode* camera = AddNode(scene.Root(), "camera", new GenCamera());
  INode* helper = AddNode(light, "soft", new SoftShadowHelper());
  struct Case {
    INode* node;
    SClass_ID sclass;
    // This is the object's own answer and not the node's: a torus on a node with renderable 0
    // still reports 1, so a scan has to ask both.
    int objectRenderable;
  } cases[] = {
      {sphere, GEOMOBJECT_CLASS_ID, 1},
      {hidden, GEOMOBJECT_CLASS_ID, 1},
      {unrenderable, GEOMOBJECT_CLASS_ID, 1},
      {circle, SHAPE_CLASS_ID, 0},
      {light, LIGHT_CLASS_ID, 0},
      {camera, CAMERA_CLASS_ID, 0},
      {helper, HELPER_CLASS_ID, 0},
  };
  for (const Case& c : cases) {
    // The scan evaluates hidden nodes too.
    ObjectState os = c.node->EvalWorldState(0, 1);
    ASSERT_TRUE(os.obj) << c.node->GetName();
    EXPECT_EQ(os.obj->SuperClassID(), c.sclass) << c.node->GetName();
    EXPECT_EQ(os.obj->IsRenderable(), c.objectRenderable) << c.node->GetName();
  }
  EXPECT_TRUE(hidden->IsHidden());
  // With the second argument 0 a hidden node yields no object, so a caller must check for null
  // before using the result.
  EXPECT_EQ(hidden->EvalWorldState(0, 0).obj, nullptr);
  EXPECT_FALSE(unrenderable->Renderable());
  // A light gives a descriptor for its node.
  auto* lo = static_cast<LightObject*>(light->EvalWorldState(0).obj);
  ObjLightDesc* desc = lo->CreateLightDesc(light);
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->inode, light);
  // The descriptor was created for this caller, which also has to release it.
  desc->DeleteThis();
}

// The climb an exclusion list makes: a node is named by the list when its own name is on it,
// or, while it and the nodes above it are group members, the name of one of those parents.
bool NamedByList(const ExclList& list, INode* n) {
  if (list.Contains(n->GetName())) return true;
  // The test for membership comes before each step up, so the climb stops at the first node that
  // is not a member. From "deep member" it passes "inner group", itself a member, and finds
  // "group". "linked child" never starts to climb, although its parent belongs to the group.
  while (n->IsGroupMember()) {
    n = n->GetParentNode();
    // A member without a parent ends the search as not named.
    if (!n) return false;
    if (list.Contains(n->GetName())) return true;
  }
  return false;
}

TEST(NodeScene, GroupHeadsReachNestedMembersOnly) {
  Scene scene;
  INode* head = AddNode(scene.Root(), "group");
  head->groupHead = 1;
  INode* member = AddNode(head, "member", new SphereObject());
  member->groupMember = 1;
  INode* inner = AddNode(head, "inner group");
  inner->groupHead = 1;
  inner->groupMember = 1;
  INode* deep = AddNode(inner, "deep member", new BoxObject());
  deep->groupMember = 1;
  INode* child = AddNode(member, "linked child", new TorusObject());  // a child, not a member
  INode* outsider = AddNode(scene.Root(), "outsider", new BoxObject());
  ExclList list;
  // Only the outer group is listed, so the members can match through the climb alone, while the
  // head matches by its own name.
  list.names.AddName("group");
  struct Case {
    INode* node;
    bool named;
  } cases[] = {{member, true}, {deep, true}, {child, false}, {outsider, false}, {head, true}};
  for (const Case& c : cases) EXPECT_EQ(NamedByList(list, c.node), c.named) << c.node->GetName();
}

TEST(NodeScene, TargetCameraLooksAtItsTarget) {
  Scene scene;
  auto* cam = new GenCamera();
  cam->fov = 0.5f;
  cam->manualClip = 1;
  cam->hither = 2, cam->yon = 300, cam->nearRange = 10, cam->farRange = 90;
  INode* camNode = AddNode(scene.Root(), "camera", cam);
  INode* target = AddNode(scene.Root(), "target");
  Point3 at(0, 100, 0), from(0, 0, 50);
  target->GetTMController()->Position()->SetValue(0, &at);
  camNode->GetTMController()->Position()->SetValue(0, &from);
  camNode->GetTMController()->lookAtTarget = target;
  Matrix3 tm = camNode->GetObjectTM(0);
  // A camera looks along its negative z axis, so the third row points away from the target and is
  // negated. From (0, 0, 50) to (0, 100, 0) the direction is about (0, 0.894, -0.447).
  Point3 lookDir = -Normalize(tm.GetRow(2));
  ExpectPointNear(lookDir, Normalize(at - from), 1e-5f, "-Z towards the target");
  // The direction alone leaves the roll open; a positive z in the second row rules out an
  // upside-down camera.
  EXPECT_GT(tm.GetRow(1).z, 0.0f) << "camera up stays up";
  CameraState cs;
  Interval valid = FOREVER;
  ASSERT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
  EXPECT_EQ(cs.fov, 0.5f);
  EXPECT_EQ(cs.manualClip, 1);
  EXPECT_EQ(cs.hither, 2.0f);
  EXPECT_EQ(cs.yon, 300.0f);
  EXPECT_EQ(cs.nearRange, 10.0f);
  EXPECT_EQ(cs.farRange, 90.0f);
  // A field of view that makes no projection is kept inside (0, pi).
  cam->fov = 0.0f;
  // Neither 0 nor 4, which is above pi, is usable as an angle of view. The checks ask only that
  // the state stays inside the open range, not which value replaces the bad one.
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_GT(cs.fov, 0.0f);
  cam->fov = 4.0f;
  cam->EvalCameraState(0, valid, &cs);
  EXPECT_LT(cs.fov, kPi);
}

}  // namespace
