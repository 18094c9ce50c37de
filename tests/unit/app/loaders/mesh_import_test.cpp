/*
 * Imports OBJ and glTF models, mostly written out by the tests themselves, and checks the nodes,
 * meshes, materials, cameras and lights they turn into. OBJ inputs are plain strings; glTF inputs
 * are built as a JSON document with a binary buffer, and tests damage or extend one common model
 * before writing it. Meshes keep the file's axes while the node's matrix carries the turn to z-up,
 * so positions are compared either in mesh space or through WorldVertex. Refused files go through
 * ImportError, which takes the import function as an argument and so serves both formats.
 */
#include "loaders/mesh_import.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "host/builtin/cameras.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/scene.h"
#include "loaders/scene_error.h"
#include "support/scene_text.h"
#include "veltra_test/geom_expect.h"
#include "veltra_test/host_capture.h"

namespace fs = std::filesystem;

namespace {

using namespace veltra;
using veltra::test::ExpectNear;
using veltra::test::TestDir;
using veltra::test::WriteFile;

// The first object mixes two materials, a quad and a triangle. The second has neither normals nor
// texture coordinates and counts its corners backwards: with 5 vertices read, -5 -4 -3 are
// vertices 1, 2 and 3.
const char* kObj = R"(mtllib crate.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
vt 0 0
vt 1 0
vt 1 1
vn 0 0 1
o crate
usemtl wood
f 1/1/1 2/2/1 3/3/1 4/1/1
usemtl metal
f 1/1/1 2/2/1 5/3/1
o floor
usemtl wood
s 2
f -5 -4 -3
)";

// The first material fills in every value the import test compares; the second has no highlight
// and no maps. Options such as -s and -bm stand before the file name of their map.
const char* kMtl = R"(newmtl wood
Ka 0.1 0.05 0
Kd 0.6 0.4 0.2
Ks 0.5 0.5 0.5
Ns 32
d 0.75
Ni 1.4
map_Kd -s 2 3 1 tex/wood.png
bump -bm 0.5 tex/bumps.png
newmtl metal
Kd 0.2 0.2 0.2
Ks 0 0 0
Ns 1
illum 1
)";

// The node must hold a TriObject, as the cast is not checked, and v must be a valid vertex number.
// The product is a row vector times the node's matrix, so the result includes the turn from y-up.
Point3 WorldVertex(INode* node, int v) {
  return static_cast<TriObject*>(node->GetObjectRef())->mesh.verts[size_t(v)] *
         node->GetObjectTM(0);
}

class MeshImport : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override { RegisterHostClasses(); }
  // The message the import of path throws, with dir written "DIR" ("" when it imports).
  std::string ImportError(INode* (*import)(const std::string&, INode*, const app::ImportSettings&,
                                           app::ImportReport&),
                          const std::string& path, const fs::path& dir) {
    // The imported node is dropped here, although it stays in the scene: a test that needs it
    // afterwards takes it from the root's children.
    try {
      import(path, scene.Root(), app::ImportSettings(), report);
    } catch (const app::SceneError& e) {
      std::string message = e.what();
      return dir.empty() ? message : message.replace(0, dir.string().size(), "DIR");
    }
    return "";
  }
  Scene scene;
  app::ImportReport report;
};

TEST_F(MeshImport, ObjObjectsBecomeNodesWithTheirMtlMaterials) {
  const fs::path dir = TestDir();
  // The OBJ file names its material library without a path, so the library has to lie in the same
  // directory.
  WriteFile(dir, "crate.mtl", kMtl);
  const std::string obj = WriteFile(dir, "crate.obj", kObj);
  INode* group = app::ImportObj(obj, scene.Root(), app::ImportSettings(), report);
  EXPECT_STREQ(group->GetName(), "crate");
  ASSERT_EQ(group->NumberOfChildren(), 2);
  INode* crate = group->GetChildNode(0);
  INode* floor = group->GetChildNode(1);
  EXPECT_STREQ(crate->GetName(), "crate");
  EXPECT_STREQ(floor->GetName(), "floor");
  EXPECT_EQ(report.materialNames, (std::vector<std::string>{"wood", "metal"}));
  EXPECT_EQ(report.textureDirectories,
            std::vector<std::string>{fs::absolute(dir).lexically_normal().string()});

  // The quad is split in two; with the triangle that makes three faces on two materials.
  const Mesh& m = static_cast<TriObject*>(crate->GetObjectRef())->mesh;
  ASSERT_EQ(m.getNumFaces(), 3);
  EXPECT_TRUE(m.mapSupport(0));
  std::string why;
  EXPECT_TRUE(m.checkIndices(&why)) << why;
  // Two materials on one object call for a MultiMtl, and each face's material ID picks the entry.
  // The floor uses one material and carries it directly, as the pointer comparison below shows.
  auto* multi = dynamic_cast<MultiMtl*>(crate->GetMtl());
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(multi->NumSubMtls(), 2);
  EXPECT_EQ((std::vector<int>{m.faces[0].getMatID(), m.faces[1].getMatID(), m.faces[2].getMatID()}),
            (std::vector<int>{0, 0, 1}));
  // The file is y-up: its y axis becomes the host's z.
  ExpectNear(WorldVertex(crate, m.faces[0].v[2]), Point3(1, 0, 1), 1e-5f, "file vertex (1, 1, 0)");
  // Imported normals survive as specified normals, turned with the node.
  Mesh built = m;
  // A copy gets the built normals, since m is the mesh in the scene. The expected (0, 0, 1) is the
  // file's own vn, because the mesh keeps the file's axes.
  built.buildNormals();
  ExpectNear(built.getFaceVertexNormal(0, 0), Point3(0, 0, 1), 1e-6f, "specified normal");

  // The MTL values on the standard material.
  auto* wood = dynamic_cast<StdMtl*>(multi->GetSubMtl(0));
  auto* metal = dynamic_cast<StdMtl*>(multi->GetSubMtl(1));
  ASSERT_TRUE(wood && metal);
  EXPECT_EQ(wood, floor->GetMtl()) << "one material for every object that uses it";
  EXPECT_EQ(wood->GetName(), "wood");
  EXPECT_EQ(wood->ambient, Color(0.1f, 0.05f, 0));
  EXPECT_EQ(wood->diffuse, Color(0.6f, 0.4f, 0.2f));
  EXPECT_EQ(wood->specular, Color(0.5f, 0.5f, 0.5f));
  EXPECT_FLOAT_EQ(wood->shininess, 0.5f) << "Ns 32 is the exponent 2^(10 x 0.5)";
  // The 0.5 of Ks is already in the specular colour, so the strength stays at 1 and does not dim
  // the highlight a second time.
  EXPECT_FLOAT_EQ(wood->shinStr, 1.0f);
  EXPECT_FLOAT_EQ(wood->opacity, 0.75f);
  EXPECT_FLOAT_EQ(wood->ior, 1.4f);
  EXPECT_EQ(wood->shading, SHADE_PHONG);
  EXPECT_FLOAT_EQ(metal->shinStr, 0.0f) << "illum 1 has no highlight";
  auto* tex = dynamic_cast<BitmapTex*>(wood->GetSubTexmap(ID_DI));
  ASSERT_NE(tex, nullptr);
  // The name stays as the MTL file writes it, relative; the directory to search in is handed over
  // in the report's textureDirectories.
  EXPECT_EQ(tex->fileName, "tex/wood.png");
  // The option reads "-s 2 3 1": the first two factors become the tiling in u and v.
  EXPECT_EQ((std::vector<float>{tex->uv.uTiling, tex->uv.vTiling}), (std::vector<float>{2, 3}));
  EXPECT_NE(dynamic_cast<BitmapTex*>(wood->GetSubTexmap(ID_BU)), nullptr);
  EXPECT_FLOAT_EQ(wood->GetTexmapAmt(ID_BU, 0), 0.5f);
  // "s 2" without normals: the faces of the floor share a smoothing group.
  EXPECT_NE(static_cast<TriObject*>(floor->GetObjectRef())->mesh.faces[0].smGroup, 0u);
}

TEST_F(MeshImport, ObjSettingsReplaceMaterialsAndKeepTheAxes) {
  const fs::path dir = TestDir();
  WriteFile(dir, "crate.mtl", kMtl);
  const std::string obj = WriteFile(dir, "crate.obj", kObj);
  auto* chrome = new StdMtl();
  app::ImportSettings settings;
  settings.yUp = false;
  settings.materials["metal"] = chrome;
  INode* group = app::ImportObj(obj, scene.Root(), settings, report);
  INode* crate = group->GetChildNode(0);
  // Entry 1 is "metal", the second material used in the file. The pointers are equal, so the
  // caller's own material is in the scene, not a copy of it.
  EXPECT_EQ(crate->GetMtl()->GetSubMtl(1), chrome);
  ExpectNear(WorldVertex(crate, static_cast<TriObject*>(crate->GetObjectRef())->mesh.faces[0].v[2]),
             Point3(1, 1, 0), 1e-6f, "axes kept");
}

TEST_F(MeshImport, BadObjFilesNameTheFileTheObjectAndTheFace) {
  // Indices are checked against what the whole file holds, and the message counts objects' faces
  // from 1. The three cases overrun positions, normals and texture coordinates in turn while the
  // other indices stay valid.
  struct Case {
    const char* obj;
    const char* message;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\no tri\nf 1 2 4\n",
       "DIR/bad.obj: object \"tri\", face 1: vertex index 4 is out of range (the file has 3)"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\no tri\nf 1//1 2//1 3//2\n",
       "DIR/bad.obj: object \"tri\", face 1: normal index 2 is out of range (the file has 1)"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\no tri\nf 1/1 2/1 3/5\n",
       "DIR/bad.obj: object \"tri\", face 1: texture coordinate index 5 is out of range (the file "
       "has 1)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = TestDir();
    EXPECT_EQ(ImportError(app::ImportObj, WriteFile(dir, "bad.obj", cases[i].obj), dir),
              cases[i].message)
        << "case " << i;
  }
  EXPECT_EQ(ImportError(app::ImportObj, "/nonexistent/x.obj", ""),
            "/nonexistent/x.obj: mesh file not found");
}

// Numbers tinyobjloader would read leniently ("abc" as 0, 1e309 as infinity) end the import,
// naming the file and the line.
TEST_F(MeshImport, ObjAndMtlValuesThatAreNoNumbersNameTheFileAndLine) {
  // This good triangle goes after each bad text. It gives every file a face, so that the bad
  // number is the sole reason to refuse it, and being last it does not shift the line numbers.
  const char* tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  struct Case {
    const char* obj;
    const char* mtl;  // null: no MTL file
    const char* message;
  } cases[] = {
      {"v abc def 0\n", nullptr, "DIR/bad.obj:1: v: \"abc\" is not a number"},
      {"v 0 0 0\nv 0 nan 0\n", nullptr, "DIR/bad.obj:2: v: \"nan\" is not a number"},
      {"# x\n\nv 1e309 0 0\n", nullptr, "DIR/bad.obj:3: v: 1e309 is out of range"},
      {"v 1e39 0 0\n", nullptr, "DIR/bad.obj:1: v: 1e39 is out of range"},
      {"v -inf 0 0\n", nullptr, "DIR/bad.obj:1: v: \"-inf\" is not a number"},
      {"v 1.5x 0 0\n", nullptr, "DIR/bad.obj:1: v: \"1.5x\" is not a number"},
      {"v 0 0 0\nvw 0 1e20 0.5\n", nullptr,
       "DIR/bad.obj:2: vw: 1e20 is out of range"},  // joint index past an int
      {"v 0 0\n", nullptr, "DIR/bad.obj:1: v: expected 3 to 7 numbers, found 2"},
      {"  vn 0 1 abc\n", nullptr, "DIR/bad.obj:1: vn: \"abc\" is not a number"},
      {"vn 0 1\n", nullptr, "DIR/bad.obj:1: vn: expected 3 numbers, found 2"},
      {"vt 0.5 e5\n", nullptr, "DIR/bad.obj:1: vt: \"e5\" is not a number"},
      {"mtllib bad.mtl\n", "newmtl a\nKd abc 0 0\n", "DIR/bad.mtl:2: Kd: \"abc\" is not a number"},
      {"mtllib bad.mtl\n", "newmtl a\n\nNs 1e400\n", "DIR/bad.mtl:3: Ns: 1e400 is out of range"},
      {"mtllib bad.mtl\n", "newmtl a\nd nan\n", "DIR/bad.mtl:2: d: \"nan\" is not a number"},
      {"mtllib bad.mtl\n", "newmtl a\nKs 1 1 1 1\n",
       "DIR/bad.mtl:2: Ks: expected 1 to 3 numbers, found 4"},
      {"mtllib bad.mtl\n", "newmtl a\nillum\n", "DIR/bad.mtl:2: illum: expected 1 number, found 0"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = TestDir();
    if (cases[i].mtl) WriteFile(dir, "bad.mtl", cases[i].mtl);
    const std::string obj = WriteFile(dir, "bad.obj", std::string(cases[i].obj) + tri);
    EXPECT_EQ(ImportError(app::ImportObj, obj, dir), cases[i].message) << "case " << i;
  }
  // What every reader accepts still imports: signs, points without digits after them,
  // exponents, comments, CR LF line ends, a w and vertex colours.
  const fs::path dir = TestDir();
  const std::string obj = WriteFile(dir, "ok.obj",
                                    "v +1. -.5 2e-3 # corner\r\nv 1 0 0 1\r\nv 0 1 0 1 0.5 0\r\nvt "
                                    "0.5\r\nvn 0 0 1\r\nf 1 2 3\r\n");
  // An empty string means that the import went through. The test is about acceptance here and does
  // not compare the values read.
  EXPECT_EQ(ImportError(app::ImportObj, obj, dir), "");
}

// Large files are scanned and read in pieces on several threads: an error still names the line
// counted from the start of the file, the first one when several pieces have one, and a file cut
// into pieces imports as it reads whole (objects, materials and relative indices across the cuts).
TEST_F(MeshImport, LargeObjFilesReadInPiecesKeepLineNumbersAndOrder) {
  std::string body;  // about 4 MB: several pieces
  const int kLines = 140000;
  for (int i = 0; i < kLines; ++i) body += "v 0.1234567 0.2345678 0.3456789 # padding\n";
  struct Case {
    int line, second;  // lines with a bad number (second 0: none)
    const char* message;
  } cases[] = {
      {kLines - 10, 0, "DIR/big.obj:139990: v: \"x23456789\" is not a number"},
      {kLines / 2, kLines - 5, "DIR/big.obj:70000: v: \"x23456789\" is not a number"},
      {4, kLines / 2, "DIR/big.obj:4: v: \"x23456789\" is not a number"},
  };
  for (const Case& c : cases) {
    std::string text = body;
    for (int line : {c.line, c.second}) {
      if (line == 0) continue;
      const size_t at = size_t(line - 1) * 42;  // each line is 42 bytes long
      // Guards the 42: if the padding line is ever edited, this fails before a replacement could
      // land in the wrong place.
      ASSERT_EQ(text.compare(at, 11, "v 0.1234567"), 0);
      // The offset 2 skips "v ", and the 9 characters are "0.1234567".
      text.replace(at + 2, 9, "x23456789");  // the same length: the lines stay where they are
    }
    const fs::path dir = TestDir();
    const std::string obj = WriteFile(dir, "big.obj", text);
    // The text has no faces, yet the message is about the number: values are checked before the
    // import asks whether there is something to render.
    EXPECT_EQ(ImportError(app::ImportObj, obj, dir), c.message);
  }
  // Faces and objects spread over the pieces, with relative indices.
  const fs::path dir = TestDir();
  WriteFile(dir, "m.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  std::string text = "mtllib m.mtl\n";
  const int kFaces = 4000;
  char line[128];
  for (int o = 0; o < 20; ++o) {
    // The material changes with every object, odd parts being red and even ones blue, so a piece
    // that lost track of the current material would show up in the final loop.
    std::snprintf(line, sizeof line, "o part%d\nusemtl %s\n", o, o % 2 ? "red" : "blue");
    text += line;
    for (int i = 0; i < kFaces; ++i) {
      // The face names the three vertices just written by counting back from the end. When a cut
      // falls between them, the reader must know how many vertices came before its piece to
      // resolve -3.
      std::snprintf(line, sizeof line, "v %d %d 0.25\nv %d.5 %d 1\nv %d 1 0.75\nf -3 -2 -1\n", i, o,
                    i, o, i);
      text += line;
    }
  }
  // Keeps the file large: if it shrank, the import could read it in one go and the test would pass
  // without trying any cut.
  ASSERT_GT(text.size(), size_t(3) << 20);
  const std::string obj = WriteFile(dir, "parts.obj", text);
  ASSERT_EQ(ImportError(app::ImportObj, obj, dir), "");
  // The import went through ImportError, which returns text and no node. The newest group is the
  // root's last child.
  INode* group = scene.Root()->GetChildNode(scene.Root()->NumberOfChildren() - 1);
  ASSERT_EQ(group->NumberOfChildren(), 20);
  for (int o = 0; o < 20; ++o) {
    INode* part = group->GetChildNode(o);
    EXPECT_EQ(std::string(part->GetName()), "part" + std::to_string(o));
    const Mesh& mesh = static_cast<TriObject*>(part->GetObjectRef())->mesh;
    ASSERT_EQ(mesh.getNumFaces(), kFaces);
    // Each face brought its own three vertices, and none may be lost or merged across the pieces.
    ASSERT_EQ(mesh.getNumVerts(), 3 * kFaces);
    // The last face was written with i = 3999, so its second vertex is number 3 x 3999 + 1 and has
    // x = 3999.5. The value is in the file's axes, as the turn is left to the node.
    EXPECT_EQ(mesh.verts[(kFaces - 1) * 3 + 1], Point3(kFaces - 0.5f, float(o), 1));
    EXPECT_EQ(std::string(part->GetMtl()->GetName()), o % 2 ? "red" : "blue");
  }
}

// Values outside their range are clamped as every viewer clamps them, with a warning naming the
// line.
TEST_F(MeshImport, MtlValuesOutOfRangeAreClampedWithAWarning) {
  const fs::path dir = TestDir();
  WriteFile(dir, "m.mtl", "newmtl a\nKd -0.5 0.5 0.5\nNs -5\nd -3\nNi -1\nnewmtl b\nd 1.5\n");
  const std::string obj = WriteFile(
      dir, "m.obj",
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\no A\nusemtl a\nf 1 2 3\no B\nusemtl b\nf 1 2 3\n");
  INode* group = app::ImportObj(obj, scene.Root(), app::ImportSettings(), report);
  const std::string m = (dir / "m.mtl").string();
  EXPECT_EQ(
      report.warnings,
      (std::vector<std::string>{
          m + ":2: Kd -0.5 is below 0; clamped to 0", m + ":3: Ns -5 is below 0; clamped to 0",
          m + ":4: d -3 is outside 0..1; clamped to 0", m + ":5: Ni -1 is below 0; ignored",
          m + ":7: d 1.5 is outside 0..1; clamped to 1"}));
  auto* a = dynamic_cast<StdMtl*>(group->GetChildNode(0)->GetMtl());
  auto* b = dynamic_cast<StdMtl*>(group->GetChildNode(1)->GetMtl());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->diffuse, Color(0, 0.5f, 0.5f));
  EXPECT_FLOAT_EQ(a->shininess, 0.0f);
  EXPECT_FLOAT_EQ(a->opacity, 0.0f);
  // Unlike the others this value is not clamped, as an index of refraction of 0 would make no
  // sense. Comparing with a fresh StdMtl keeps the default's number out of the test.
  EXPECT_FLOAT_EQ(a->ior, StdMtl().ior) << "a negative Ni leaves the default";
  EXPECT_FLOAT_EQ(b->opacity, 1.0f);
}

TEST_F(MeshImport, ObjFacesAreTwoSidedUnlessAskedAndFilesWithoutFacesAreRefused) {
  const fs::path dir = TestDir();
  WriteFile(dir, "crate.mtl", kMtl);
  const std::string crate = WriteFile(dir, "crate.obj", kObj);
  // No mtllib and no usemtl, so the face has no material. The "l" statement adds a line element,
  // which must be skipped with a warning and not end the import.
  const std::string bare =
      WriteFile(dir, "bare.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\no bare\nf 1 2 3\nl 1 2\n");
  INode* group = app::ImportObj(crate, scene.Root(), app::ImportSettings(), report);
  // Child 1 is the floor, which has a plain StdMtl. Child 0 carries a MultiMtl, for which this
  // cast would give null.
  EXPECT_TRUE(dynamic_cast<StdMtl*>(group->GetChildNode(1)->GetMtl())->twoSided)
      << "a material from the MTL file";
  // Faces without a material get a two-sided default material instead of the renderer's.
  group = app::ImportObj(bare, scene.Root(), app::ImportSettings(), report);
  auto* def = dynamic_cast<StdMtl*>(group->GetChildNode(0)->GetMtl());
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->twoSided);
  EXPECT_EQ(def->diffuse, Color(0x87 / 255.0f, 0x87 / 255.0f, 0x87 / 255.0f))
      << "the renderer's default colour";
  EXPECT_EQ(report.warnings,
            std::vector<std::string>{
                bare + ": object \"bare\": points and lines are not rendered; skipped"});

  app::ImportSettings oneSided;
  oneSided.twoSided = false;
  group = app::ImportObj(crate, scene.Root(), oneSided, report);
  EXPECT_FALSE(dynamic_cast<StdMtl*>(group->GetChildNode(1)->GetMtl())->twoSided);
  group = app::ImportObj(bare, scene.Root(), oneSided, report);
  // With one-sided faces asked for, no material is made up and the node's pointer stays null.
  EXPECT_EQ(group->GetChildNode(0)->GetMtl(), nullptr)
      << "the renderer's one-sided default material";

  // The messages tell apart why there is no face: blank space alone counts as empty, points and
  // lines get their own wording, and text without OBJ statements is said not to read as one.
  struct Case {
    const char* obj;
    const char* message;
  } cases[] = {
      {"", "DIR/x.obj: the file has nothing to render: it is empty"},
      {"\n  \r\n", "DIR/x.obj: the file has nothing to render: it is empty"},
      {"# only a comment\nv 0 0 0\nv 1 0 0\n",
       "DIR/x.obj: the file has nothing to render: it has no faces"},
      {"v 0 0 0\nv 1 0 0\nl 1 2\np 1\n",
       "DIR/x.obj: the file has nothing to render: it has no faces, only points and lines"},
      {"<html><body>not a model</body></html>\n",
       "DIR/x.obj: the file has nothing to render: it has no faces (it does not read as an OBJ "
       "file)"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path d = TestDir();
    EXPECT_EQ(ImportError(app::ImportObj, WriteFile(d, "x.obj", cases[i].obj), d), cases[i].message)
        << "case " << i;
  }
}

// Polygons are ear-clipped: every triangle lies inside the polygon, and together they cover its
// area (a fan from a concave corner covers more).
TEST_F(MeshImport, ObjPolygonsSplitInsideTheirOutline) {
  // An area of 0 means that the area is not compared. The U is 30 x 30 less a 10 x 20 slot, 700.
  // The ring is 900 less a 10 x 10 hole, 800; its outline passes corners 1 and 5 twice to reach
  // the hole. The L covers 3 units seen from above and lies in the plane z = y, which stretches it
  // by the square root of 2.
  struct Case {
    const char* name;
    std::vector<Point3> corners;
    std::vector<int> face;  // corner numbers from 1
    float area;
  } cases[] = {
      {"U",
       {{-15, -15, 0},
        {15, -15, 0},
        {15, 15, 0},
        {5, 15, 0},
        {5, -5, 0},
        {-5, -5, 0},
        {-5, 15, 0},
        {-15, 15, 0}},
       {1, 2, 3, 4, 5, 6, 7, 8},
       700},
      {"ring",
       {{-15, -15, 0},
        {15, -15, 0},
        {15, 15, 0},
        {-15, 15, 0},
        {-5, -5, 0},
        {-5, 5, 0},
        {5, 5, 0},
        {5, -5, 0}},
       {1, 2, 3, 4, 1, 5, 6, 7, 8, 5},
       800},
      // An L tilted out of every axis plane, wound the other way.
      {"tilted L",
       {{0, 0, 0}, {0, 2, 2}, {1, 2, 2}, {1, 1, 1}, {2, 1, 1}, {2, 0, 0}},
       {1, 2, 3, 4, 5, 6},
       3 * std::sqrt(2.0f)},
      {"star",
       {{0, 10, 0},
        {2, 3, 0},
        {9, 3, 0},
        {3, -1, 0},
        {6, -8, 0},
        {0, -3, 0},
        {-6, -8, 0},
        {-3, -1, 0},
        {-9, 3, 0},
        {-2, 3, 0}},
       {1, 10, 9, 8, 7, 6, 5, 4, 3, 2},
       0},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const Point3& p : c.corners)
      text +=
          "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    text += "f";
    for (int k : c.face) text += " " + std::to_string(k);
    text += "\n";
    const fs::path dir = TestDir();
    app::ImportSettings settings;
    settings.yUp = false;
    INode* group = app::ImportObj(WriteFile(dir, "p.obj", text), scene.Root(), settings, report);
    const Mesh& m = static_cast<TriObject*>(group->GetChildNode(0)->GetObjectRef())->mesh;
    std::set<std::vector<float>> corners;
    for (const Point3& p : c.corners) corners.insert({p.x, p.y, p.z});
    const size_t distinct = corners.size();
    // Splitting n corners gives n - 2 triangles. The ring lists 10 corners, the repeated ones
    // included, and so yields 8.
    EXPECT_EQ(m.getNumFaces(), int(c.face.size()) - 2) << c.name;
    float area = 0;
    Point3 normal(0, 0, 0);
    for (const Face& f : m.faces) {
      // The cross product of two edges stands at right angles to the triangle and is twice its
      // area long.
      const Point3 n = (m.verts[f.v[1]] - m.verts[f.v[0]]) ^ (m.verts[f.v[2]] - m.verts[f.v[0]]);
      area += n.Length() / 2;
      normal += n;
      // No triangle reaches outside: its centre lies inside the polygon (checked on the
      // polygon's own plane by the even-odd rule over the outline's edges).
      const Point3 centre = (m.verts[f.v[0]] + m.verts[f.v[1]] + m.verts[f.v[2]]) / 3.0f;
      // The running sum serves as the plane's normal. Its sign does not matter for the test below,
      // since reversing it mirrors outline and centre alike.
      const Point3 w = Normalize(normal.Length() > 0 ? normal : n);
      // Builds two axes u and v in the polygon's plane. The helper axis is x unless w nearly
      // points along x, where the product would shrink towards zero and lose its direction; then y
      // is used.
      const Point3 u = Normalize(std::fabs(w.x) < 0.9f ? Point3(1, 0, 0) ^ w : Point3(0, 1, 0) ^ w),
                   v = w ^ u;
      bool inside = false;
      for (size_t k = 0; k < c.face.size(); ++k) {
        const Point3 a = c.corners[size_t(c.face[k] - 1)],
                     b = c.corners[size_t(c.face[(k + 1) % c.face.size()] - 1)];
        const float ay = a % v - centre % v, by = b % v - centre % v;
        const float ax = a % u - centre % u, bx = b % u - centre % u;
        // Sends a ray from the centre along +u and flips for each edge it crosses. An edge counts
        // if its ends lie on either side of the ray and the crossing is at a positive u: from (2,
        // -1) to (6, 3) it is 2 + 4 x 1 / 4 = 3. The first test also keeps by - ay from being 0.
        // The ring's bridge is passed twice and cancels out.
        if ((ay > 0) != (by > 0) && ax + (bx - ax) * (0 - ay) / (by - ay) > 0) inside = !inside;
      }
      EXPECT_TRUE(inside) << c.name << ": a triangle outside the polygon";
    }
    if (c.area > 0) {
      EXPECT_NEAR(area, c.area, 1e-3f * c.area) << c.name;
    }
    // A corner used twice must not become two vertices: the ring has 10 corners on 8 points.
    EXPECT_LE(size_t(m.getNumVerts()), distinct) << c.name;
  }
}

// Text with a byte-order mark: UTF-8 (the mark would hide the first statement) and UTF-16.
TEST_F(MeshImport, ObjTextWithAByteOrderMark) {
  const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\no tri\xC3\xA4\nf 1 2 3\n";
  const std::u16string wide = u"v 0 0 0\nv 1 0 0\nv 0 1 0\no tri\u00E4\nf 1 2 3\n";
  // Each string starts with its byte-order mark, FF FE for low byte first and FE FF for high byte
  // first. The loop then appends the same characters in both orders.
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char16_t c : wide) {
    le += {char(c & 0xFF), char(c >> 8)};
    be += {char(c >> 8), char(c & 0xFF)};
  }
  for (const std::string& text : {"\xEF\xBB\xBF" + obj, le, be}) {
    const fs::path dir = TestDir();
    INode* group = app::ImportObj(WriteFile(dir, "bom.obj", text), scene.Root(),
                                  app::ImportSettings(), report);
    ASSERT_EQ(group->NumberOfChildren(), 1);
    // Whatever the encoding of the file, the name arrives as UTF-8, where U+00E4 is the two bytes
    // C3 A4.
    EXPECT_STREQ(group->GetChildNode(0)->GetName(), "tri\xC3\xA4");
    EXPECT_EQ(static_cast<TriObject*>(group->GetChildNode(0)->GetObjectRef())->mesh.getNumVerts(),
              3);
  }
}

// tinyobjloader counts a face's corners in a byte; the faces after one of more than 255 corners
// must still come out right.
TEST_F(MeshImport, ObjFacesOfMoreThan255Corners) {
  std::string text;
  // More than a byte can count: 300 would wrap to 300 - 256 = 44, and the reader would then take
  // the remaining corners for the next face.
  const int n = 300;
  for (int k = 0; k < n; ++k)
    text += "v " + std::to_string(std::cos(k * 6.2831853 / n)) + " " +
            std::to_string(std::sin(k * 6.2831853 / n)) + " 0\n";
  // Three extra vertices, numbers 301 to 303, lie well outside the unit disc, so a triangle built
  // from the wrong corners cannot pass for the right one.
  text += "v 5 0 0\nv 6 0 0\nv 5 1 0\nf";
  for (int k = 1; k <= n; ++k) text += " " + std::to_string(k);
  text += "\nf 301 302 303\n";
  const fs::path dir = TestDir();
  app::ImportSettings settings;
  settings.yUp = false;
  INode* group = app::ImportObj(WriteFile(dir, "disc.obj", text), scene.Root(), settings, report);
  const Mesh& m = static_cast<TriObject*>(group->GetChildNode(0)->GetObjectRef())->mesh;
  // The disc gives 300 - 2 = 298 triangles, and the single one after it makes 299.
  ASSERT_EQ(m.getNumFaces(), n - 2 + 1);
  const Face& last = m.faces.back();
  // A tolerance of 0 is fine: these are small whole numbers, which a float holds exactly, and the
  // mesh's own vertices are compared without a matrix.
  ExpectNear(m.verts[last.v[0]], Point3(5, 0, 0), 0, "the triangle after the disc");
  ExpectNear(m.verts[last.v[1]], Point3(6, 0, 0), 0, "the triangle after the disc");
  ExpectNear(m.verts[last.v[2]], Point3(5, 1, 0), 0, "the triangle after the disc");
}

// A glTF file with its buffer beside it.
struct Gltf {
  nlohmann::json doc;
  std::vector<uint8_t> bin;
  template <typename T>
  int View(const std::vector<T>& data) {
    // Appends the data to the buffer and returns the number of the new view. Padding to 4 bytes
    // afterwards makes the next view start at a multiple of 4, while byteLength leaves it out:
    // three 16-bit indices take 6 bytes and the next view starts 8 further on.
    const size_t at = bin.size();
    bin.resize(at + data.size() * sizeof(T));
    std::memcpy(bin.data() + at, data.data(), data.size() * sizeof(T));
    while (bin.size() % 4) bin.push_back(0);
    // A missing entry of the JSON document is null, and push_back turns null into an array, so the
    // first view needs no preparation. Accessor relies on the same.
    doc["bufferViews"].push_back(
        {{"buffer", 0}, {"byteOffset", at}, {"byteLength", data.size() * sizeof(T)}});
    return int(doc["bufferViews"].size()) - 1;
  }
  // The count is taken as given and not checked against the view, so that tests can describe data
  // that is not there.
  int Accessor(int view, int componentType, size_t count, const char* type) {
    doc["accessors"].push_back(
        {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return int(doc["accessors"].size()) - 1;
  }
  std::string Write(const fs::path& dir) {
    // The buffer's size goes in here because it is known once all views have been added. Data
    // added after Write does not reach the files unless Write is called again.
    doc["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}, {"uri", "mesh.bin"}}});
    WriteFile(dir, "mesh.bin", std::string(bin.begin(), bin.end()));
    return WriteFile(dir, "scene.gltf", doc.dump());
  }
};

// Builds a square of two triangles that share four vertices, each triangle a primitive with its
// own material, plus textures, cameras, lights and nodes. Tests address its parts by number, so
// the order in which they are added is part of the contract.
Gltf TwoPrimitiveMesh() {
  Gltf g;
  g.doc = {{"asset", {{"version", "2.0"}}}};
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const std::vector<float> nrm = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<float> uv = {0, 0, 1, 0, 0, 1, 1, 1};
  // Every view gets one accessor at once, so their numbers agree: 0 positions, 1 normals, 2
  // texture coordinates, 3 and 4 the two index lists.
  const int p = g.Accessor(g.View(pos), 5126, 4, "VEC3");
  const int n = g.Accessor(g.View(nrm), 5126, 4, "VEC3");
  const int t = g.Accessor(g.View(uv), 5126, 4, "VEC2");
  // The two lists differ in index width on purpose, 16 bits here and 32 bits in the next one, so
  // both kinds are read.
  const int i0 = g.Accessor(g.View(std::vector<uint16_t>{0, 1, 2}), 5123, 3, "SCALAR");
  const int i1 = g.Accessor(g.View(std::vector<uint32_t>{1, 3, 2}), 5125, 3, "SCALAR");
  nlohmann::json attrs = {{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}};
  nlohmann::json prims = nlohmann::json::array();
  prims.push_back({{"attributes", attrs}, {"indices", i0}, {"material", 0}});
  prims.push_back({{"attributes", attrs}, {"indices", i1}, {"material", 1}});
  g.doc["meshes"] = nlohmann::json::array();
  g.doc["meshes"].push_back({{"name", "quad"}, {"primitives", prims}});
  g.doc["materials"] = {{{"name", "paint"},
                         {"pbrMetallicRoughness",
                          {{"baseColorFactor", {0.5, 0.25, 1.0, 0.5}},
                           {"metallicFactor", 0.0},
                           {"roughnessFactor", 0.25},
                           {"baseColorTexture", {{"index", 0}}}}},
                         {"alphaMode", "BLEND"},
                         {"doubleSided", true},
                         {"normalTexture", {{"index", 0}, {"scale", 2.0}}}},
                        {{"name", "steel"},
                         {"pbrMetallicRoughness",
                          {{"baseColorFactor", {0.8, 0.8, 0.8, 1.0}}, {"metallicFactor", 1.0}}},
                         {"doubleSided", true}}};
  g.doc["textures"] = {{{"source", 0}}};
  g.doc["images"] = {{{"uri", "tex/base%20colour.png"}}};
  g.doc["cameras"] = {
      {{"type", "perspective"},
       {"perspective", {{"yfov", 0.5}, {"aspectRatio", 2.0}, {"znear", 0.5}, {"zfar", 50}}}},
      {{"type", "orthographic"},
       {"orthographic", {{"xmag", 3}, {"ymag", 2}, {"znear", 0}, {"zfar", 9}}}}};
  g.doc["extensions"] = {{"KHR_lights_punctual",
                          {{"lights",
                            {{{"type", "spot"},
                              {"color", {1, 0.5, 0}},
                              {"intensity", 8},
                              {"range", 20},
                              {"spot", {{"innerConeAngle", 0.25}, {"outerConeAngle", 0.5}}}},
                             {{"type", "directional"}, {"intensity", 2}}}}}}};
  // By position these are 0 Root, 1 A, 2 B, 3 Cam, 4 Ortho, 5 Spot and 6 Sun. A and B hang below
  // Root and share mesh 0; A is placed by rotation and scale, B by a matrix of 16 numbers, column
  // after column.
  g.doc["nodes"] = {
      {{"name", "Root"}, {"children", {1, 2}}, {"translation", {1, 2, 3}}},
      {{"name", "A"},
       {"mesh", 0},
       {"rotation", {0, 0, 0.7071068, 0.7071068}},
       {"scale", {2, 2, 2}}},
      {{"name", "B"}, {"mesh", 0}, {"matrix", {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 5, 0, 0, 1}}},
      {{"name", "Cam"}, {"camera", 0}},
      {{"name", "Ortho"}, {"camera", 1}},
      {{"name", "Spot"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}},
      {{"name", "Sun"}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}}};
  g.doc["scenes"] = {{{"nodes", {0, 3, 4, 5, 6}}}};
  g.doc["scene"] = 0;
  return g;
}

TEST_F(MeshImport, GltfNodesMeshesCamerasLightsAndMaterials) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  app::ImportSettings settings;
  settings.yUp = false;
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), settings, report);
  INode* root = group->FindByName("Root");
  INode* a = group->FindByName("A");
  INode* b = group->FindByName("B");
  // Traced for vertex (1, 0, 0): in A it is doubled to (2, 0, 0), turned to (0, 2, 0) and moved by
  // Root's (1, 2, 3) to (1, 4, 3). In B it goes to (0, 0, -1), then to (5, 0, -1), and with Root's
  // move to (6, 2, 2).
  ASSERT_TRUE(root && a && b);
  EXPECT_EQ(a->GetParentNode(), root);
  EXPECT_EQ(a->GetObjectRef(), b->GetObjectRef()) << "a mesh used twice is one object";
  // A: turned 90 degrees about z and doubled, under Root's translation.
  ExpectNear(WorldVertex(a, 1), Point3(1, 4, 3), 1e-5f, "A's vertex (1, 0, 0)");
  // B's matrix (column-major): x onto -z, z onto x, moved 5 along x.
  ExpectNear(WorldVertex(b, 1), Point3(6, 2, 2), 1e-5f, "B's vertex (1, 0, 0)");

  const Mesh& m = static_cast<TriObject*>(a->GetObjectRef())->mesh;
  ASSERT_EQ(m.getNumFaces(), 2);
  // The second list is 1, 3, 2, and its vertices are stored after the four of the first primitive,
  // so corner 1 is 3 + 4 = 7.
  EXPECT_EQ(m.faces[1].v[1], 7u) << "the second primitive's vertices follow the first's";
  // The third vertex has (0, 1) in the file, and v is turned over on import: 1 - 1 = 0.
  EXPECT_EQ(m.maps[0].tv[2], UVVert(0, 0, 0)) << "v runs up in the host";
  auto* multi = dynamic_cast<MultiMtl*>(a->GetMtl());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(m.faces[1].getMatID(), 1);
  auto* paint = dynamic_cast<StdMtl*>(multi->GetSubMtl(0));
  auto* steel = dynamic_cast<StdMtl*>(multi->GetSubMtl(1));
  ASSERT_TRUE(paint && steel);
  EXPECT_EQ(paint->diffuse, Color(0.5f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(paint->opacity, 0.5f);
  EXPECT_TRUE(paint->twoSided);
  EXPECT_EQ(paint->shading, SHADE_BLINN);
  // The highlight's sharpness is the opposite of roughness: 1 - 0.25.
  EXPECT_FLOAT_EQ(paint->shininess, 0.75f);
  EXPECT_EQ(steel->shading, SHADE_METAL);
  auto* base = dynamic_cast<BitmapTex*>(paint->GetSubTexmap(ID_DI));
  ASSERT_NE(base, nullptr);
  // The file writes the name as a URI, so %20 has to be decoded to a space before it can be a file
  // name.
  EXPECT_EQ(base->fileName, "tex/base colour.png");
  EXPECT_NE(paint->GetSubTexmap(ID_BU), nullptr);
  EXPECT_FLOAT_EQ(paint->GetTexmapAmt(ID_BU, 0), 0.6f);

  auto* cam = dynamic_cast<GenCamera*>(group->FindByName("Cam")->GetObjectRef());
  ASSERT_NE(cam, nullptr);
  // The file's yfov is measured up and down, the host's fov across. The tangents of the half
  // angles are in the ratio of the image's sides: tan(across / 2) = tan(0.5 / 2) x 2.
  EXPECT_NEAR(cam->fov, 2 * std::atan(std::tan(0.25) * 2.0), 1e-5);
  EXPECT_EQ((std::vector<float>{float(cam->manualClip), cam->hither, cam->yon}),
            (std::vector<float>{1, 0.5f, 50}));
  auto* ortho = dynamic_cast<GenCamera*>(group->FindByName("Ortho")->GetObjectRef());
  EXPECT_TRUE(ortho->isOrtho);
  // The host describes an orthographic view by an angle and a target distance; together they must
  // span 2 x 3 = 6 units.
  EXPECT_NEAR(2 * ortho->tdist * std::tan(ortho->fov / 2), 6.0f, 1e-5f) << "as wide as 2 x xmag";
  EXPECT_EQ(report.cameras.size(), 2u);

  auto* spot = dynamic_cast<GenLight*>(group->FindByName("Spot")->GetObjectRef());
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->type, SPOT_LGT);
  EXPECT_EQ(spot->color, Color(1, 0.5f, 0));
  EXPECT_FLOAT_EQ(spot->multiplier, 8);
  EXPECT_EQ(spot->decay, DECAY_INVSQ);
  // The file gives cone angles in radians from the axis to the edge, the host in degrees from edge
  // to edge: 0.5 becomes 1 radian, 57.3 degrees, and the inner 0.25 becomes 28.6.
  EXPECT_NEAR(spot->falloff, 57.29578f, 1e-3f);
  EXPECT_NEAR(spot->hotspot, 28.64789f, 1e-3f);
  EXPECT_EQ(spot->useAtten, 1);
  EXPECT_FLOAT_EQ(spot->attenEnd, 20);
  auto* sun = dynamic_cast<GenLight*>(group->FindByName("Sun")->GetObjectRef());
  EXPECT_EQ(sun->type, DIRECT_LGT);
  EXPECT_EQ(sun->decay, DECAY_NONE);
  EXPECT_EQ(report.lights.size(), 2u);
}

TEST_F(MeshImport, BadGltfFilesNameTheJsonPlace) {
  // Each function spoils one spot of an otherwise good model, and the message must give the JSON
  // path of that spot. For example, 30 indices of 2 bytes need 60 bytes, while view 3 has 6.
  struct Case {
    std::function<void(Gltf&)> damage;
    const char* message;
  } cases[] = {
      {[](Gltf& g) { g.doc["accessors"][3]["count"] = 30; },
       "DIR/scene.gltf: /accessors/3: its 30 elements run past the end of buffer view 3"},
      {[](Gltf& g) { g.doc["accessors"][1]["count"] = 3; },
       "DIR/scene.gltf: /meshes/0/primitives/0/attributes/NORMAL: has a count other than "
       "POSITION's"},
      {[](Gltf& g) { g.doc["nodes"][1]["children"] = {0}; },
       "DIR/scene.gltf: /nodes/0: the node hierarchy has a cycle"},
      {[](Gltf& g) {
         // The second group of four is where the y axis goes, (1, 1, 0). It is not at right angles
         // to the first, (1, 0, 0), so the matrix shears and cannot be split into rotation and
         // scale.
         g.doc["nodes"][2]["matrix"] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
       },
       "DIR/scene.gltf: /nodes/2/matrix: is not a translation, rotation and scale (singular or "
       "sheared)"},
      {[](Gltf& g) { g.doc["accessors"][1]["type"] = "VEC2"; },
       "DIR/scene.gltf: /accessors/1: expected 3 components per element"},
      {[](Gltf& g) { g.doc["asset"]["version"] = "1.0"; },
       "DIR/scene.gltf: /asset/version: the file is glTF 1.0; Veltra reads glTF 2.0"},
      {[](Gltf& g) {
         // Node 1 is listed twice under the same parent. The message names the node and, in
         // brackets, the place of the second mention, entry 2 of the list.
         g.doc["nodes"][0]["children"] = {1, 2, 1};
       },
       "DIR/scene.gltf: /nodes/1: the node has more than one parent (/nodes/0/children/2)"},
      {[](Gltf& g) { g.doc["scenes"][0]["nodes"] = {0, 3, 4, 5, 6, 3}; },
       "DIR/scene.gltf: /nodes/3: the node has more than one parent (/scenes/0/nodes/5)"},
      {[](Gltf& g) { g.doc["cameras"][0]["perspective"]["yfov"] = 3.2; },
       "DIR/scene.gltf: /cameras/0/perspective/yfov: expected a field of view inside (0, pi)"},
      {[](Gltf& g) {
         g.doc["materials"][1]["extensions"]["KHR_materials_emissive_strength"]
              ["emissiveStrength"] = -1;
       },
       "DIR/scene.gltf: /materials/1/extensions/KHR_materials_emissive_strength/emissiveStrength: "
       "expected a number of 0 or more"},
      {[](Gltf& g) {
         // The first extension is supported and passes; the message has to point at entry 1.
         g.doc["extensionsRequired"] = {"KHR_lights_punctual", "KHR_materials_variants"};
       },
       "DIR/scene.gltf: /extensionsRequired/1: the file requires the extension "
       "KHR_materials_variants, which Veltra does not support"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path dir = TestDir();
    // A fresh model for every case, so that damage does not add up.
    Gltf g = TwoPrimitiveMesh();
    cases[i].damage(g);
    EXPECT_EQ(ImportError(app::ImportGltf, g.Write(dir), dir), cases[i].message) << "case " << i;
  }
  // An index past the primitive's vertices, written into the buffer itself.
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  const uint16_t bad = 9;
  // View 3 holds the first primitive's 16-bit indices, and 2 bytes further on is the one at
  // position 1. The JSON stays correct, so this can be found by looking at the data alone.
  std::memcpy(g.bin.data() + g.doc["bufferViews"][3]["byteOffset"].get<size_t>() + 2, &bad, 2);
  EXPECT_EQ(ImportError(app::ImportGltf, g.Write(dir), dir),
            "DIR/scene.gltf: /meshes/0/primitives/0/indices: index 9 at position 1 is out of range "
            "(the primitive has 4 vertices)");
}

// KHR_texture_transform moves a glTF texture coordinate to offset + R(rotation) (scale x uv),
// with glTF's v running down; the host's map, given the mesh's (u, 1 - v), must land on the same
// texel. KHR_materials_emissive_strength scales the emission.
TEST_F(MeshImport, GltfTextureTransformAndEmissiveStrength) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  // The two scales differ and the turn is not zero, so an import that applied them in the wrong
  // order, or turned the other way, would miss the expected points.
  const float ox = 0.25f, oy = 0.5f, rot = 0.3f, sx = 2.0f, sy = 3.0f;
  g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"]
       ["KHR_texture_transform"] = {{"offset", {ox, oy}}, {"rotation", rot}, {"scale", {sx, sy}}};
  g.doc["materials"][1]["emissiveFactor"] = {0.1, 0.2, 0.05};
  g.doc["materials"][1]["extensions"]["KHR_materials_emissive_strength"] = {
      {"emissiveStrength", 4.0}};
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), {}, report);
  auto* multi = dynamic_cast<MultiMtl*>(group->FindByName("A")->GetMtl());
  ASSERT_NE(multi, nullptr);
  auto* base = dynamic_cast<BitmapTex*>(multi->GetSubMtl(0)->GetSubTexmap(ID_DI));
  ASSERT_NE(base, nullptr);
  const UVGen& uv = base->uv;
  for (const auto& [u, v] : std::vector<std::pair<float, float>>{{0, 0}, {1, 0}, {0.3f, 0.8f}}) {
    // The point that glTF asks for: the coordinate is scaled, then turned, then moved, with v
    // running down.
    const float gu = ox + std::cos(rot) * sx * u + std::sin(rot) * sy * v;
    const float gv = oy - std::sin(rot) * sx * u + std::cos(rot) * sy * v;
    // The same point by the host's way: it starts from 1 - v, tiles, turns by the map's angle and
    // adds the offset. Its result must be 1 - gv, since v runs up there.
    const float hu = u * uv.uTiling, hv = (1 - v) * uv.vTiling;
    EXPECT_NEAR(uv.uOffset + std::cos(uv.angle) * hu - std::sin(uv.angle) * hv, gu, 1e-5f)
        << u << " " << v;
    EXPECT_NEAR(uv.vOffset + std::sin(uv.angle) * hu + std::cos(uv.angle) * hv, 1 - gv, 1e-5f)
        << u << " " << v;
  }
  // The host has one amount of glow instead of a colour, here the largest channel times the
  // strength: 0.2 x 4 = 0.8.
  EXPECT_FLOAT_EQ(static_cast<StdMtl*>(multi->GetSubMtl(1))->selfIllum, 0.8f);
}

// An emissive texture: on a surface that only emits (black base colour) it is the glowing
// colour itself; on a coloured surface its brightness is the amount of glow.
TEST_F(MeshImport, GltfEmissiveTextures) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  // Material 0 becomes a surface that does nothing but emit: no base texture and a black base
  // colour. Its emissive factor must then turn up as the diffuse colour.
  g.doc["materials"][0]["pbrMetallicRoughness"].erase("baseColorTexture");
  g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = {0, 0, 0, 1};
  g.doc["materials"][0]["emissiveFactor"] = {1, 0.5, 0};
  g.doc["materials"][0]["emissiveTexture"] = {{"index", 0}};
  // Material 1 keeps its grey base colour of 0.8, so the same texture has to go to the
  // self-illumination slot and leave the diffuse slot empty.
  g.doc["materials"][1]["emissiveFactor"] = {1, 1, 1};
  g.doc["materials"][1]["emissiveTexture"] = {{"index", 0}};
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), {}, report);
  auto* multi = dynamic_cast<MultiMtl*>(group->FindByName("A")->GetMtl());
  ASSERT_NE(multi, nullptr);
  auto* label = static_cast<StdMtl*>(multi->GetSubMtl(0));
  auto* steel = static_cast<StdMtl*>(multi->GetSubMtl(1));
  EXPECT_NE(dynamic_cast<BitmapTex*>(label->GetSubTexmap(ID_DI)), nullptr);
  EXPECT_EQ(label->diffuse, Color(1, 0.5f, 0));
  EXPECT_FLOAT_EQ(label->selfIllum, 1.0f);
  EXPECT_EQ(steel->GetSubTexmap(ID_DI), nullptr);
  EXPECT_NE(dynamic_cast<BitmapTex*>(steel->GetSubTexmap(ID_SI)), nullptr);
}

// The camera gives its view up and down: the report carries it for the final image size, and
// the first camera's aspectRatio as the image shape.
TEST_F(MeshImport, GltfCamerasKeepTheirVerticalView) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), {}, report);
  EXPECT_FLOAT_EQ(report.imageAspect, 2.0f);
  ASSERT_EQ(report.verticalViews.size(), 2u);
  OutputSettings square;
  // The file's camera is twice as wide as high; a square output makes the refit visible.
  square.width = square.height = 100;
  // Changes the cameras in the scene through the report, so the angles are read after this call.
  // The import alone has set them for the file's own aspect ratio.
  app::FitVerticalViews(report.verticalViews, square);
  auto* cam = dynamic_cast<GenCamera*>(group->FindByName("Cam")->GetObjectRef());
  auto* ortho = dynamic_cast<GenCamera*>(group->FindByName("Ortho")->GetObjectRef());
  EXPECT_NEAR(cam->fov, 0.5f, 1e-6f) << "a square image is as wide as it is high";
  // The file's ymag is 2, so the view is 4 units high and, in a square image, 4 wide. The target
  // distance is left out of the product, which counts on it being 1.
  EXPECT_NEAR(2 * std::tan(ortho->fov / 2), 4.0f, 1e-5f) << "2 x ymag across a square image";
}

// Images inside the file are written to a directory of this process's own, not a shared one.
TEST_F(MeshImport, GltfEmbeddedImagesGoToAPrivateDirectory) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  g.doc["images"][0] = {
      {"uri", "data:image/png;base64,iVBORw0KGgo="}};  // the 8 PNG signature bytes
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), {}, report);
  auto* multi = dynamic_cast<MultiMtl*>(group->FindByName("A")->GetMtl());
  auto* base = dynamic_cast<BitmapTex*>(multi->GetSubMtl(0)->GetSubTexmap(ID_DI));
  ASSERT_NE(base, nullptr);
  const fs::path file = base->fileName;
  ASSERT_TRUE(fs::is_regular_file(file)) << file;
  // The bytes must be written as they were in the file, undecoded: a signature alone is not a
  // readable image, yet all 8 bytes have to be there.
  EXPECT_EQ(fs::file_size(file), 8u);
  const fs::file_status st = fs::status(file.parent_path());
  // Masking with perms::all leaves the nine access bits. Read, write and search must be granted to
  // the owner and to no one else.
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_all) << file.parent_path();
  EXPECT_EQ(file.parent_path().filename().string().rfind("veltra-", 0), 0u) << file;
  // A fixed directory name would be shared by every process on the machine, so it must not appear
  // anywhere in the path.
  EXPECT_EQ(file.string().find("veltra-gltf-images"), std::string::npos);
}

// A node with a mesh, a camera and a light keeps all three: the host's node carries one object,
// the others go on child nodes at the same place.
TEST_F(MeshImport, GltfNodesWithSeveralObjects) {
  const fs::path dir = TestDir();
  Gltf g = TwoPrimitiveMesh();
  // Node 1 is A, which already has a mesh. It now also refers to the perspective camera and to the
  // directional light.
  g.doc["nodes"][1]["camera"] = 0;
  g.doc["nodes"][1]["extensions"] = {{"KHR_lights_punctual", {{"light", 1}}}};
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), {}, report);
  INode* a = group->FindByName("A");
  INode* cam = group->FindByName("A (camera)");
  INode* sun = group->FindByName("A (light)");
  ASSERT_TRUE(a && cam && sun);
  EXPECT_NE(dynamic_cast<TriObject*>(a->GetObjectRef()), nullptr);
  EXPECT_EQ(cam->GetParentNode(), a);
  EXPECT_NE(dynamic_cast<GenCamera*>(cam->GetObjectRef()), nullptr);
  EXPECT_EQ(sun->GetParentNode(), a);
  EXPECT_NE(dynamic_cast<GenLight*>(sun->GetObjectRef()), nullptr);
  // The report lists the child that holds the camera, not A itself. It comes first because A,
  // below Root, is visited before the node "Cam".
  EXPECT_EQ(report.cameras.front(), cam);
}

// A Draco-compressed primitive is decoded; damaged compressed bytes are refused by place.
TEST_F(MeshImport, GltfDracoPrimitivesAreDecoded) {
  draco::TriangleSoupMeshBuilder builder;
  builder.Start(2);
  const int att = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  // A rectangle of 2 by 3 cut along the diagonal from corner 0 to corner 2. The two faces pass six
  // corners, which the builder joins into the four points that the accessor states below.
  const float p[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
  builder.SetAttributeValuesForFace(att, draco::FaceIndex(0), p[0], p[1], p[2]);
  builder.SetAttributeValuesForFace(att, draco::FaceIndex(1), p[0], p[2], p[3]);
  std::unique_ptr<draco::Mesh> dm = builder.Finalize();
  ASSERT_TRUE(dm);
  draco::Encoder encoder;
  // 14 bits per coordinate lose some precision: over a length of 3 a step is about 0.0002, hence
  // the tolerance of 1e-3 further down.
  encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
  draco::EncoderBuffer encoded;
  ASSERT_TRUE(encoder.EncodeMeshToBuffer(*dm, &encoded).ok());
  const std::vector<uint8_t> bytes(encoded.data(), encoded.data() + encoded.size());

  // Wraps compressed bytes in a minimal glTF model. The accessors have no buffer view of their
  // own: they state type and count, and the values come out of the compressed view named by the
  // extension.
  auto make = [&](const std::vector<uint8_t>& data) {
    Gltf g;
    g.doc = {{"asset", {{"version", "2.0"}}}};
    const int view = g.View(data);
    g.doc["accessors"] = {{{"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
                          {{"componentType", 5125}, {"count", 6}, {"type", "SCALAR"}}};
    g.doc["meshes"] = {
        {{"primitives",
          {{{"attributes", {{"POSITION", 0}}},
            {"indices", 1},
            {"extensions",
             {{"KHR_draco_mesh_compression",
               {{"bufferView", view},
                {"attributes", {{"POSITION", dm->attribute(att)->unique_id()}}}}}}}}}}}};
    g.doc["nodes"] = {{{"name", "Quad"}, {"mesh", 0}}};
    // The extension is also listed as required, so a reader without support for it would have to
    // refuse the file.
    g.doc["extensionsUsed"] = g.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
    return g;
  };
  const fs::path dir = TestDir();
  Gltf g = make(bytes);
  app::ImportSettings settings;
  settings.yUp = false;
  INode* group = app::ImportGltf(g.Write(dir), scene.Root(), settings, report);
  const Mesh& m = static_cast<TriObject*>(group->FindByName("Quad")->GetObjectRef())->mesh;
  ASSERT_EQ(m.getNumFaces(), 2);
  Box3 box;
  // Decoding may return the vertices in another order, so the test compares the box around them
  // instead of single points.
  for (const Point3& v : m.verts) box += v;
  ExpectNear(box.pmin, Point3(0, 0, 0), 1e-3f, "lower corner");
  ExpectNear(box.pmax, Point3(2, 3, 0), 1e-3f, "upper corner");

  std::vector<uint8_t> damaged = bytes;
  // Half of the stream is cut off before the model is built, so the view's length matches the
  // shorter data. The bounds checks pass and the decoder itself has to notice.
  damaged.resize(damaged.size() / 2);
  const fs::path dir2 = TestDir();
  Gltf bad = make(damaged);
  const std::string error = ImportError(app::ImportGltf, bad.Write(dir2), dir2);
  // The test fixes the place and the importer's own words and leaves open what follows them.
  EXPECT_EQ(
      error.rfind("DIR/scene.gltf: /meshes/0/primitives/0/extensions/KHR_draco_mesh_compression: "
                  "the compressed mesh cannot be decoded",
                  0),
      0u)
      << error;
}

}  // namespace
