// Render instances through a job: private meshes of shared objects and their way back to object
// space, visibility, degenerate meshes, object-motion-blur copies, placeholder materials, the
// raytrace-material binding, the texture-coordinate warning, world boxes and hit epsilons, and
// the host render-instance answers.
#include "scene/instance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "frame/frame_instances.h"
#include "frame/raytrace_renderer.h"
#include "host/builtin/materials.h"
#include "support/render_test_support.h"
#include "veltra_test/host_capture.h"

namespace veltra {
namespace {

using test::TestJob;
using test::TestScene;

// Each test builds a small scene, opens a render job on it and reads the resulting instances from
// the renderer's instanceTable, in the order their nodes were added. Options in rc and rp are set
// between constructing the job and Open, so that both Open and the frame see them. Most checks
// follow a mesh through its spaces: Render leaves it in world space, enterCameraSpace and
// leaveCameraSpace move it on and back, and teardownFrame or Close returns it to object space.
// Expected values come from meshes kept apart from the job, since the renderer moves vertices in
// the mesh it works on. Message boxes and debug text are read from the fixture's host.
class Instances : public test::HostCaptureTest {};

// Compares each component with an absolute tolerance of 1e-4, because points that went through a
// matrix and back carry rounding errors. The label names the failing case, which matters inside
// the loops below.
void ExpectNear(const Point3& a, const Point3& b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST_F(Instances, NodesSharingAnObjectGetPrivateMeshesThatReturnToObjectSpace) {
  // Two nodes share one object at different positions, so one set of vertices cannot serve both.
  // Private meshes are therefore expected with copyMeshes off as well as on.
  for (int copyMeshes : {0, 1}) {
    TestScene scene;
    auto* obj = new TriObject();
    obj->mesh = test::MakeCube();
    // Taken before the job opens, so it holds the untouched vertices. The object's own mesh cannot
    // serve as the reference, because whether it stays unchanged is itself checked below.
    const Mesh original = obj->mesh;
    scene.AddNode("A", obj, Point3(10, 0, 0));
    scene.AddNode("B", obj, Point3(0, 20, 0));
    TestJob job;
    job.renderer.rc.copyMeshes = copyMeshes;
    job.Open(scene);
    ASSERT_EQ(job.Render(), 1);

    Instance* a = job.renderer.instanceTable[0];
    Instance* b = job.renderer.instanceTable[1];
    ASSERT_TRUE(a->mesh && b->mesh);
    EXPECT_NE(a->mesh, b->mesh) << "copyMeshes " << copyMeshes;
    EXPECT_NE(a->mesh, &obj->mesh);
    EXPECT_NE(b->mesh, &obj->mesh);
    // The copies are the instances' own (deleted with them); the object's mesh is not.
    EXPECT_TRUE(a->ownsMesh() && b->ownsMesh()) << "copyMeshes " << copyMeshes;
    EXPECT_EQ(a->meshSpace, MESH_SPACE_WORLD);
    EXPECT_EQ(b->meshSpace, MESH_SPACE_WORLD);
    ExpectNear(a->mesh->verts[0], original.verts[0] + Point3(10, 0, 0), "A in world space");
    ExpectNear(b->mesh->verts[0], original.verts[0] + Point3(0, 20, 0), "B in world space");
    EXPECT_TRUE(obj->mesh.verts == original.verts);
    // Only vertices and normals move: the private meshes read the object's faces.
    EXPECT_EQ(a->mesh->faces.data(), obj->mesh.faces.data()) << "copyMeshes " << copyMeshes;
    EXPECT_EQ(b->mesh->faces.data(), obj->mesh.faces.data()) << "copyMeshes " << copyMeshes;

    // The instances stay readable after the teardown, so a and b are used again. Their vertices
    // have been moved out and back, hence the comparison with a tolerance instead of equality.
    job.renderer.teardownFrame();
    for (Instance* inst : {a, b}) {
      EXPECT_EQ(inst->meshSpace, MESH_SPACE_OBJECT);
      for (size_t v = 0; v < original.verts.size(); ++v)
        ExpectNear(inst->mesh->verts[v], original.verts[v], "back in object space");
      // The face records belong to the frame and are expected to be gone after it, while the mesh
      // itself stays.
      EXPECT_TRUE(inst->faceRecords.empty());
    }
  }
}

TEST_F(Instances, ASingleNodesHostMeshIsTransformedInPlaceAndRestored) {
  TestScene scene;
  auto* obj = new TriObject();
  obj->mesh = test::MakeCube();
  // With a single node and copyMeshes 0 the renderer moves the object's own vertices. This copy is
  // then the only record of where they started.
  const Mesh original = obj->mesh;
  scene.AddNode("A", obj, Point3(5, 6, 7));
  TestJob job;
  job.renderer.rc.copyMeshes = 0;
  job.Open(scene);
  ASSERT_EQ(job.Render(), 1);
  // The same pointer as the object's mesh, and not owned: the instance must not delete a mesh that
  // belongs to the host object.
  EXPECT_EQ(job.renderer.instanceTable[0]->mesh, &obj->mesh);
  EXPECT_FALSE(job.renderer.instanceTable[0]->ownsMesh());
  // Close alone has to put the vertices back, as no teardownFrame is called here. The object
  // belongs to the scene and can still be read afterwards.
  job.renderer.Close(nullptr);
  for (size_t v = 0; v < original.verts.size(); ++v)
    ExpectNear(obj->mesh.verts[v], original.verts[v], "host mesh after Close");
}

// A vertex where faces of different smoothing groups meet has one normal per group: each face
// answers its own group's normal, carried into world and camera space with the mesh.
TEST_F(Instances, VertexNormalsOfEverySmoothingGroupFollowTheMesh) {
  Mesh fan;
  fan.setNumVerts(5);
  fan.setVert(0, Point3(0, 0, 0));
  // The rim points lie 0.9 radians apart with z alternating between 0 and 0.4: the first is (1, 0,
  // 0), the second about (0.62, 0.78, 0.4). The three faces therefore lie in different planes, and
  // the normals of the two groups at vertex 0 differ.
  for (int i = 0; i < 4; ++i)
    fan.setVert(i + 1,
                Point3(std::cos(0.9f * float(i)), std::sin(0.9f * float(i)), 0.4f * float(i % 2)));
  fan.setNumFaces(3);
  const DWORD groups[3] = {1, 2, 1};  // faces 0 and 2 share a normal at vertex 0, face 1 not
  for (int f = 0; f < 3; ++f) {
    fan.faces[size_t(f)].setVerts(0, f + 1, f + 2);
    fan.faces[size_t(f)].smGroup = groups[f];
  }
  Mesh object = fan;
  object.buildNormals();
  // Guards the premise: groups 1 and 2 have no bit in common, so vertex 0 needs two normals. With
  // only one, a mix-up between groups would go unnoticed below.
  ASSERT_EQ(object.getRVert(0).NormalCount(), 2);
  for (int copyMeshes : {0, 1}) {
    TestScene scene;
    // Turned, so that the normals change with the mesh's space.
    Matrix3 turn = RotateXMatrix(0.7f);
    turn.RotateZ(0.4f);
    scene.AddMesh("Fan", fan, Point3(1, 2, 3))->SetObjOffset(turn);
    TestJob job;
    job.renderer.rc.copyMeshes = copyMeshes;
    job.Open(scene);
    ASSERT_EQ(job.Render(), 1);
    Instance* inst = job.renderer.instanceTable[0];
    // Points are row vectors here, so the product applies objToWorld first and the view second.
    // Turn and move do not scale, so a normal can be carried as a plain vector and then
    // normalized.
    const Matrix3 toCam = inst->objToWorld * job.renderer.rc.worldToCam;
    // The order matters: the first round reads the mesh in the world space Render left it in, the
    // second after it entered camera space. Both rounds expect the same camera-space normals, so
    // the answer must not depend on the space the mesh is in.
    for (bool camera : {false, true}) {
      if (camera) inst->enterCameraSpace();
      for (int f = 0; f < 3; ++f)
        for (int k = 0; k < 3; ++k)
          ExpectNear(inst->GetFaceVertNormal(f, k),
                     Normalize(VectorTransform(toCam, object.getFaceVertexNormal(f, k))),
                     "face " + std::to_string(f) + " corner " + std::to_string(k) +
                         (camera ? " from camera space" : " from world space") + " copyMeshes " +
                         std::to_string(copyMeshes));
    }
    // Pairs with the enterCameraSpace of the second round, so the mesh is back in world space
    // before the job ends.
    inst->leaveCameraSpace();
  }
}

TEST_F(Instances, VisibilityDecidesWhetherAnInstanceTakesPart) {
  struct Case {
    float visibility;
    int renderHidden;  // render-hidden objects on
    int active, hiddenFlag, renderHiddenField;
  };
  // A negative value hides the instance through its flag. Exactly zero marks it render-hidden, and
  // it takes part only when render-hidden objects are switched on. Values above zero take part,
  // and 3.0 is stored as 1.0 by the clamp checked below.
  const Case cases[] = {{-0.5f, 0, 0, 1, 0},
                        {0.0f, 0, 0, 0, 1},
                        {0.0f, 1, 1, 0, 1},
                        {0.5f, 0, 1, 0, 0},
                        {3.0f, 0, 1, 0, 0}};
  for (const Case& c : cases) {
    TestScene scene;
    INode* n = scene.AddMesh("Box", test::MakeCube());
    n->SetVisController(new FloatControl(c.visibility));
    TestJob job;
    job.rp.rendHidden = c.renderHidden;
    job.Open(scene);
    job.Render();
    Instance* inst = job.renderer.instanceTable[0];
    const std::string what = "visibility " + std::to_string(c.visibility);
    EXPECT_EQ(inst->active, c.active) << what;
    EXPECT_EQ((inst->flags & INST_HIDDEN) != 0, bool(c.hiddenFlag)) << what;
    // For a negative visibility the renderHidden field is not compared, so the last column of the
    // first row has no effect.
    if (c.visibility >= 0) {
      EXPECT_EQ(inst->renderHidden, c.renderHiddenField) << what;
    }
    EXPECT_EQ(inst->vis, std::clamp(c.visibility, 0.0f, 1.0f)) << what;
    // The count covers more than active instances: a cube with visibility 0 still adds its 12
    // triangles when render-hidden objects are off and it is inactive. Only the negative
    // visibility brings the count to 0.
    EXPECT_EQ(job.renderer.faceCount, c.visibility < 0 ? 0 : 12) << what;
  }
}

TEST_F(Instances, MeshesWithoutFacesOrWithTwoVerticesDoNotTakePart) {
  TestScene scene;
  scene.AddMesh("Line", test::MakeTwoVertexMesh());
  scene.AddMesh("Empty", Mesh());
  scene.AddMesh("Square", test::MakeSquare());
  TestJob job;
  job.Open(scene);
  job.Render();
  // Rejected meshes keep their slots in the table, so the square is still found at index 2.
  EXPECT_EQ(job.renderer.instanceTable[0]->active, 0);
  EXPECT_EQ(job.renderer.instanceTable[1]->active, 0);
  EXPECT_EQ(job.renderer.instanceTable[2]->active, 1);
  // Only the square's two triangles are counted.
  EXPECT_EQ(job.renderer.faceCount, 2);
}

TEST_F(Instances, ObjectMotionBlurCopiesSpreadEvenlyOverTheShutter) {
  TestScene scene;
  INode* n = scene.AddMesh("Box", test::MakeCube());
  n->motionBlur = MOTION_BLUR_OBJECT;
  auto* mtl = new test::TestMtl();
  n->SetMtl(mtl);
  TestJob job;
  job.renderer.rc.objectMotionBlur = 1;
  job.renderer.rc.objectBlurSubdivisions = 10;
  job.renderer.rc.objectBlurDuration = 0.5f;
  job.Open(scene);
  // The copies exist as soon as the job is open: one node gives ten table entries, one for each
  // subdivision.
  ASSERT_EQ(job.renderer.instanceTable.Count(), 10);
  job.Render(1600);
  const int span = GetTicksPerFrame() / 2;  // half a frame
  for (int i = 0; i < 10; ++i) {
    Instance* inst = job.renderer.instanceTable[i];
    EXPECT_EQ(inst->blurCopyIndex, i);
    EXPECT_EQ(inst->node, n);
    EXPECT_EQ(inst->mtl, mtl);
    // The product is taken before the integer division so that the last copy lands exactly on the
    // end of the shutter. With 160 ticks per frame the span is 80 and the times run 1560, 1568,
    // 1577 and so on to 1640. Dividing first would give steps of 8 and end at 1632.
    EXPECT_EQ(inst->renderTime, 1600 - span / 2 + i * span / 9) << "copy " << i;
    // All copies share a node, but each has its own node ID, so a table indexed by ID tells them
    // apart.
    EXPECT_EQ(inst->nodeID, i);
    if (i > 0) {
      // Each copy stands at its own time, so neighbouring copies must not share vertices.
      EXPECT_NE(inst->mesh, job.renderer.instanceTable[i - 1]->mesh);
    }
  }
  EXPECT_EQ(job.renderer.instanceTable[0]->renderTime, 1600 - span / 2);
  EXPECT_EQ(job.renderer.instanceTable[9]->renderTime, 1600 + span / 2);
  // With a single copy the formula above would divide by zero. The expected answer is the frame
  // time itself, 100, and not the start of the shutter at 60.
  EXPECT_EQ(Instance::blurCopyTime(100, 0, 1, 80), 100);
}

TEST_F(Instances, ANodeWithoutMaterialRendersWithItsOwnPlaceholder) {
  TestScene scene;
  INode* n = scene.AddMesh("Box01", test::MakeCube());
  n->wireColor = RGB(255, 0, 0);
  TestJob job;
  job.Open(scene);
  // The placeholder is already in place after Open; no frame is rendered in this test.
  Mtl* m = job.renderer.instanceTable[0]->mtl;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ClassID(), Class_ID(0x10707f49, 0x040f5940));
  // The diffuse colour follows the node's wire colour, with bytes scaled to the range 0 to 1:
  // (255, 0, 0) becomes (1, 0, 0).
  EXPECT_EQ(m->GetDiffuse(), Color(1, 0, 0));
  EXPECT_EQ(job.renderer.frameMaterialLibrary.FindMtl(m), 0);
  EXPECT_NE(host.DebugText().find("\tCreated dummy material for: Box01.\n"), std::string::npos);
  // Close deletes the placeholder, so m must not be used after this call.
  job.renderer.Close(nullptr);
  EXPECT_NE(host.DebugText().find("\tDeleted dummy material.\n"), std::string::npos);
}

TEST_F(Instances, ARaytraceSubMaterialSetsTheRaytraceFlags) {
  struct Case {
    ULONG answer;
    int flags;
  };
  // In each row the flags equal the answer shifted right by 12 bits: 0x2000 gives 2, 0x4000 gives
  // 4, and both together give 6.
  for (const Case& c : {Case{0x2000, 2}, Case{0x4000, 4}, Case{0x6000, 6}, Case{0, 0}}) {
    TestScene scene;
    auto* multi = new MultiMtl();
    multi->SetNumSubMtls(2);
    auto* plain = new test::TestMtl("Standard");
    auto* raytrace = new test::TestMtl("Veltra 1.5 Material");
    raytrace->raytraceAnswer = c.answer;
    multi->SetSubMtl(0, plain);
    multi->SetSubMtl(1, raytrace);
    scene.AddMesh("Box", test::MakeCube())->SetMtl(multi);
    TestJob job;
    job.Open(scene);
    job.Render();
    Instance* inst = job.renderer.instanceTable[0];
    EXPECT_EQ(inst->raytraceFlags, c.flags) << "answer " << c.answer;
    // Stays 1 in the last row too, where the answer and the flags are 0. Finding the material and
    // reading its flags are separate results.
    EXPECT_EQ(inst->raytraceMaterial, 1);
    // Open's notification, then the binding's two (flags 0, then the raytrace value).
    EXPECT_EQ(raytrace->beginFlags, (std::vector<ULONG>{0, 0, 1001}));
    EXPECT_EQ(plain->beginFlags, (std::vector<ULONG>{0, 0}));
    // This query goes to the raytrace material only. The plain one beside it in the same multi
    // material must never receive it.
    EXPECT_NE(std::find(raytrace->queries.begin(), raytrace->queries.end(), 1999222999),
              raytrace->queries.end());
    EXPECT_EQ(std::find(plain->queries.begin(), plain->queries.end(), 1999222999),
              plain->queries.end());
  }
}

TEST_F(Instances, PerFaceSetsFollowTheSubMaterials) {
  TestScene scene;
  auto* multi = new MultiMtl();
  multi->SetNumSubMtls(3);
  multi->SetSubMtl(0, new test::TestMtl("Plain", 0));
  multi->SetSubMtl(1, new test::TestMtl("TwoSided", MTLREQ_2SIDE));
  multi->SetSubMtl(2, new test::TestMtl("Glass", MTLREQ_TRANSP));
  Mesh m = test::MakeCube();
  // Each of the 12 faces gets its own material ID, but there are only three sub-materials, so the
  // IDs wrap around. Face 3 uses Plain, face 4 (4 % 3 = 1) TwoSided and face 5 Glass.
  for (int f = 0; f < m.getNumFaces(); ++f) m.faces[size_t(f)].setMatID(f);
  scene.AddMesh("Box", m)->SetMtl(multi);
  TestJob job;
  job.Open(scene);
  job.Render();
  Instance* inst = job.renderer.instanceTable[0];
  // The sizes are asserted first because the loop indexes both sets by face number.
  ASSERT_EQ(inst->faceTwoSided.GetSize(), 12);
  ASSERT_EQ(inst->faceTransparent.GetSize(), 12);
  for (int f = 0; f < 12; ++f) {
    EXPECT_EQ(inst->faceTwoSided[f], f % 3 == 1) << "face " << f;
    EXPECT_EQ(inst->faceTransparent[f], f % 3 == 2) << "face " << f;
  }
}

TEST_F(Instances, AMaterialNeedingTextureCoordinatesWarnsOncePerJob) {
  struct Case {
    ULONG req;
    bool withUv;
    int net;
    size_t boxes;
  };
  // A box appears only when all conditions meet: coordinates are required, the mesh has none, the
  // material does not map by face, and the job is not a network render. Each later row breaks one
  // of these.
  const Case cases[] = {{MTLREQ_UV, false, 0, 1},
                        {MTLREQ_UV, true, 0, 0},
                        {MTLREQ_UV | MTLREQ_FACEMAP, false, 0, 0},
                        {MTLREQ_UV, false, 1, 0},
                        {0, false, 0, 0}};
  for (const Case& c : cases) {
    // The host collects messages for the whole test, so the boxes of the previous row must be
    // dropped before counting.
    host.Clear();
    TestScene scene;
    Mesh m = test::MakeCube();
    if (c.withUv) {
      m.setNumMaps(1);
      // One texture vertex and one texture face per mesh face are enough for the mesh to count as
      // having coordinates.
      m.maps[0].tv = {{0, 0, 0}};
      m.maps[0].tf.resize(m.faces.size());
    }
    scene.AddMesh("Box", m)->SetMtl(new test::TestMtl("T", c.req));
    TestJob job;
    job.rp.isNetRender = c.net;
    job.Open(scene);
    job.Render(0);
    // The second frame must not warn again: the row that expects a box expects exactly one after
    // both frames.
    job.Render(160);
    const auto boxes = host.MessageBoxTexts();
    ASSERT_EQ(boxes.size(), c.boxes) << "requirements " << c.req;
    if (c.boxes) {
      EXPECT_EQ(
          boxes[0],
          "Render Error: Object Box requires texture coordinates and may not render correctly");
    }
  }
}

TEST_F(Instances, WorldBoxesGrowByAMarginAndSetTheHitEpsilon) {
  struct Case {
    const char* what;
    Mesh mesh;
    float margin, epsilon;
  };
  // For the flat squares the margin is a thousandth of the size passed in: 5.0 gives 0.005. The
  // hit epsilon is 0.01 except for the small square, where it is 0.0005, the same as the margin.
  const Case cases[] = {
      {"cube", test::MakeCube(0.5f), 0.1f, 0.01f},
      {"small flat square", test::MakeSquare(0.5f), 0.0005f, 0.0005f},
      {"flat square", test::MakeSquare(5.0f), 0.005f, 0.01f},
      {"large flat square", test::MakeSquare(50.0f), 0.05f, 0.01f},
  };
  for (const Case& c : cases) {
    TestScene scene;
    scene.AddMesh("M", c.mesh, Point3(1, 2, 3));
    TestJob job;
    job.Open(scene);
    job.Render();
    Instance* inst = job.renderer.instanceTable[0];
    // Measured on the test's own mesh, which the job does not move, so the box is in object space.
    const Box3 b = c.mesh.getBoundingBox();
    // The pass leaves the box in the camera space it was last computed in (the view only
    // translates).
    const Point3 at = Point3(1, 2, 3) * job.renderer.rc.worldToCam;
    ExpectNear(inst->worldBox.pmin, b.pmin + at - Point3(c.margin, c.margin, c.margin), c.what);
    ExpectNear(inst->worldBox.pmax, b.pmax + at + Point3(c.margin, c.margin, c.margin), c.what);
    EXPECT_FLOAT_EQ(inst->hitEpsilon, c.epsilon) << c.what;
  }
}

TEST_F(Instances, TheRenderInstanceAnswersInTheRequestedSpace) {
  TestScene scene;
  scene.AddMesh("Box", test::MakeCube(), Point3(1, 2, 3));
  TestJob job;
  job.Open(scene);
  job.Render();
  Instance* inst = job.renderer.instanceTable[0];
  // The first round of answers is meant to start from world space, so the test stops here if the
  // frame left the mesh elsewhere.
  ASSERT_EQ(inst->meshSpace, MESH_SPACE_WORLD);
  const Mesh object = test::MakeCube();
  const Matrix3& W = job.renderer.rc.worldToCam;
  Point3 obj[3], cam[3];
  inst->GetObjVerts(0, obj);
  inst->GetCamVerts(0, cam);
  for (int k = 0; k < 3; ++k) {
    const Point3 v = object.verts[object.faces[0].v[k]];
    ExpectNear(obj[k], v, "object vertex");
    // The expected value is built step by step: the object vertex, plus the node's position, then
    // through the view.
    ExpectNear(cam[k], (v + Point3(1, 2, 3)) * W, "camera vertex");
  }
  ExpectNear(inst->GetCamVert(7), (object.verts[7] + Point3(1, 2, 3)) * W, "GetCamVert");

  // The same answers once the mesh is in camera space.
  inst->enterCameraSpace();
  ASSERT_EQ(inst->meshSpace, MESH_SPACE_CAMERA);
  Point3 obj2[3];
  inst->GetObjVerts(0, obj2);
  // Compared with the answers of the first round, so going back to object space must give the same
  // points from either space.
  for (int k = 0; k < 3; ++k) ExpectNear(obj2[k], obj[k], "object vertex from camera space");
  ExpectNear(inst->GetCamVert(7), (object.verts[7] + Point3(1, 2, 3)) * W, "camera vertex");
  inst->leaveCameraSpace();

  // This test adds no light to the scene, yet two are counted.
  EXPECT_EQ(inst->NumLights(), 2);
  EXPECT_NE(inst->Light(1), nullptr);
  // An index past the last light answers null and reports the index and the count in a message
  // box, which is checked next.
  EXPECT_EQ(inst->Light(5), nullptr);
  EXPECT_EQ(host.MessageBoxTexts(),
            std::vector<std::string>{"Message: Instance::Light(5) AnzLight = 2"});
  EXPECT_EQ(inst->Next(), nullptr);
  EXPECT_EQ(job.renderer.rc.GetRenderInstance(0), inst);
  EXPECT_EQ(job.renderer.rc.NumRenderInstances(), 1);
}

}  // namespace
}  // namespace veltra
