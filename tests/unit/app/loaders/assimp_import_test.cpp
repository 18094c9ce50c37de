/*
 * Imports small model files through assimp and checks the scene nodes they become, or the message
 * with which they are refused. The tests write their model text into a temporary directory, import
 * it below the scene's root and look the resulting nodes up by name. One Collada text serves both
 * for the full check of nodes, materials, cameras and lights and, with pieces swapped, for the
 * search for textures. The refusal tests go through ImportError, which turns the thrown SceneError
 * into a string free of the temporary path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/builtin/cameras.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/scene.h"
#include "loaders/mesh_import.h"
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

// A Collada file (y up): a group "Rig" moved by (10, 0, 0) holding a triangle "Tri" with a
// Phong material, a camera 40 degrees across and a spot light with a 30 degree cone.
const char* kDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><up_axis>Y_UP</up_axis></asset>
  <library_cameras><camera id="c" name="c"><optics><technique_common><perspective>
    <xfov>40</xfov><aspect_ratio>1.5</aspect_ratio><znear>2</znear><zfar>500</zfar>
  </perspective></technique_common></optics></camera></library_cameras>
  <library_lights><light id="l" name="l"><technique_common><spot><color>2 1 0.5</color>
    <constant_attenuation>1</constant_attenuation><linear_attenuation>0</linear_attenuation>
    <quadratic_attenuation>0.0001</quadratic_attenuation><falloff_angle>30</falloff_angle>
  </spot></technique_common></light></library_lights>
  <library_effects><effect id="fx"><profile_COMMON><technique sid="t"><phong>
    <diffuse><color>0.5 0.25 0.125 1</color></diffuse><specular><color>1 1 1 1</color></specular>
    <shininess><float>32</float></shininess>
  </phong></technique></profile_COMMON></effect></library_effects>
  <library_materials><material id="paint" name="paint"><instance_effect url="#fx"/></material></library_materials>
  <library_geometries><geometry id="g" name="g"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles material="paint" count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s">
    <node id="Rig" name="Rig"><translate>10 0 0</translate>
      <node id="Tri" name="Tri"><instance_geometry url="#g"><bind_material><technique_common>
        <instance_material symbol="paint" target="#paint"/></technique_common></bind_material></instance_geometry></node>
    </node>
    <node id="Cam" name="Cam"><translate>0 0 50</translate><instance_camera url="#c"/></node>
    <node id="Spot" name="Spot"><translate>0 20 0</translate><instance_light url="#l"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

class AssimpImport : public veltra::test::HostCaptureTest {
 protected:
  void SetUp() override { RegisterHostClasses(); }
  // Searches depth first, the node itself before its children, and returns the first match or
  // null. The comparison is exact, which matters here: the import's own group is called "rig", the
  // node inside it "Rig".
  INode* Find(INode* n, const char* name) {
    if (std::string(n->GetName()) == name) return n;
    for (int i = 0; i < n->NumberOfChildren(); ++i)
      if (INode* f = Find(n->GetChildNode(i), name)) return f;
    return nullptr;
  }
  // Returns the message of a refused import and "" for one that succeeds; an exception of another
  // type passes through and fails the test. The directory is cut off by length from the front of
  // the message, so this counts on messages that begin with the path. An empty dir leaves the
  // message as it is.
  std::string ImportError(const std::string& path, const fs::path& dir) {
    try {
      app::ImportMeshFile(path, scene.Root(), app::ImportSettings(), report);
    } catch (const app::SceneError& e) {
      std::string message = e.what();
      return dir.empty() ? message : message.replace(0, dir.string().size(), "DIR");
    }
    return "";
  }
  Scene scene;
  app::ImportReport report;
};

TEST_F(AssimpImport, NodesMeshesMaterialsCamerasAndLights) {
  const fs::path dir = TestDir();
  const std::string path = WriteFile(dir, "rig.dae", kDae);
  // Makes sure that the import below really takes the assimp path and not one of the other
  // readers.
  ASSERT_EQ(app::MeshFormatOf(path), app::MeshFormat::Assimp);
  INode* group = app::ImportMeshFile(path, scene.Root(), app::ImportSettings(), report);
  EXPECT_STREQ(group->GetName(), "rig");
  INode* tri = Find(group, "Tri");
  ASSERT_NE(tri, nullptr);
  EXPECT_STREQ(tri->GetParentNode()->GetName(), "Rig");
  // The file's (1, 0, 0) moved by the group's (10, 0, 0), then turned from y-up to z-up.
  const Mesh& m = static_cast<TriObject*>(tri->GetObjectRef())->mesh;
  ASSERT_EQ(m.getNumFaces(), 1);
  // The corners are reached through the face, so the test does not depend on the order in which
  // the vertices are stored. From y-up to z-up (x, y, z) becomes (x, -z, y): the third corner (0,
  // 1, 0), moved to (10, 1, 0), ends at (10, 0, 1).
  ExpectNear(m.verts[size_t(m.faces[0].v[1])] * tri->GetObjectTM(0), Point3(11, 0, 0), 1e-4f,
             "vertex");
  ExpectNear(m.verts[size_t(m.faces[0].v[2])] * tri->GetObjectTM(0), Point3(10, 0, 1), 1e-4f,
             "the file's y is z");
  // No normals in the file: assimp's smooth normals, as specified normals.
  Mesh built = m;
  // The normals are built on a copy because m refers to the mesh in the scene. The expected (0, 0,
  // 1) is in the mesh's own axes, where the triangle still lies in the file's xy plane; the turn
  // to z-up is in the node's matrix.
  built.buildNormals();
  ExpectNear(built.getFaceVertexNormal(0, 0), Point3(0, 0, 1), 1e-5f, "made normal");

  auto* s = dynamic_cast<StdMtl*>(tri->GetMtl());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetName(), "paint");
  EXPECT_EQ(report.materialNames, std::vector<std::string>{"paint"});
  ExpectNear(Point3(s->diffuse.r, s->diffuse.g, s->diffuse.b), Point3(0.5f, 0.25f, 0.125f), 1e-6f,
             "diffuse");
  EXPECT_FLOAT_EQ(s->shininess, 0.5f) << "exponent 32 is 2^(10 x 0.5)";
  EXPECT_FLOAT_EQ(s->shinStr, 1.0f);
  EXPECT_TRUE(s->twoSided);

  ASSERT_EQ(report.cameras.size(), 1u);
  INode* cam = report.cameras[0];
  EXPECT_STREQ(cam->GetName(), "Cam");
  auto* gc = dynamic_cast<GenCamera*>(cam->GetObjectRef());
  ASSERT_NE(gc, nullptr);
  // The host's fov is in radians, and 57.29578 is 180 / pi. The light's hotspot further down is
  // compared in degrees directly.
  EXPECT_NEAR(gc->fov * 57.29578f, 40.0f, 1e-3f) << "the angle across";
  EXPECT_TRUE(gc->manualClip);
  EXPECT_FLOAT_EQ(gc->hither, 2.0f);
  // The camera looks down the file's -z, the host's +y, from the file's z = 50 (the host's -y).
  const Matrix3 ctm = cam->GetNodeTM(0);
  ExpectNear(ctm.GetTrans(), Point3(0, -50, 0), 1e-4f, "camera position");
  // Row 2 of the matrix is the camera's own z axis in world space. The camera looks along its
  // negative, hence the minus sign.
  ExpectNear(Normalize(-ctm.GetRow(2)), Point3(0, 1, 0), 1e-4f, "camera view");

  ASSERT_EQ(report.lights.size(), 1u);
  auto* light = dynamic_cast<GenLight*>(report.lights[0]->GetObjectRef());
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->type, SPOT_LGT);
  // Collada's falloff angle is the bright cone; the light fades beyond it.
  EXPECT_NEAR(light->hotspot, 30.0f, 1e-3f);
  // The file states no outer cone, so the test asks just that the light has some width to fade
  // over.
  EXPECT_GT(light->falloff, light->hotspot);
  // The file's colour (2, 1, 0.5) is split into its largest channel, 2, and the rest, (1, 0.5,
  // 0.25), so that the colour stays within 0..1.
  EXPECT_FLOAT_EQ(light->multiplier, 2.0f) << "the colour's largest channel";
  ExpectNear(Point3(light->color.r, light->color.g, light->color.b), Point3(1, 0.5f, 0.25f), 1e-6f,
             "colour");
  EXPECT_EQ(light->decay, DECAY_INVSQ);
  // The quadratic attenuation is 0.0001, whose square root is 0.01, which gives a distance of 100.
  EXPECT_NEAR(light->decayStart, 100.0f, 1e-2f) << "1 / sqrt(quadratic attenuation)";
  EXPECT_TRUE(light->castShadows);

  // One-sided on request; a replaced material by the file's name.
  auto* mine = new StdMtl();
  app::ImportSettings settings;
  settings.twoSided = false;
  settings.materials["paint"] = mine;
  app::ImportReport r2;
  // A report of its own keeps the cameras and lights of the repeated imports out of the one
  // checked above.
  INode* g2 = app::ImportMeshFile(path, scene.Root(), settings, r2);
  EXPECT_EQ(Find(g2, "Tri")->GetMtl(), mine);
  // Without this the third import would again use the replacement, whose twoSided flag says
  // nothing about the setting under test.
  settings.materials.clear();
  INode* g3 = app::ImportMeshFile(path, scene.Root(), settings, r2);
  EXPECT_FALSE(dynamic_cast<StdMtl*>(Find(g3, "Tri")->GetMtl())->twoSided);
}

// Texture names written where case does not matter (3DS files name them in capitals) find
// the file beside the model.
TEST_F(AssimpImport, TextureNamesTakeTheCaseOfTheFileBesideTheModel) {
  // The shared text is edited in a copy. If a later change to kDae removes one of the pieces
  // searched for, find returns npos and replace throws out_of_range, so the test fails loudly
  // instead of importing an unedited file.
  std::string dae = kDae;
  const std::string effect = "<effect id=\"fx\"><profile_COMMON>";
  dae.replace(
      dae.find(effect), effect.size(),
      "<effect id=\"fx\"><profile_COMMON><newparam sid=\"surf\"><surface "
      "type=\"2D\"><init_from>img</init_from></surface>"
      "</newparam><newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>");
  const std::string diffuse = "<diffuse><color>0.5 0.25 0.125 1</color></diffuse>";
  dae.replace(dae.find(diffuse), diffuse.size(),
              "<diffuse><texture texture=\"samp\" texcoord=\"uv\"/></diffuse>");
  // The 17 characters replaced are the opening tag itself, and the new text ends with the same
  // tag. The image library is thus inserted in front of it.
  dae.replace(
      dae.find("<library_effects>"), 17,
      "<library_images><image "
      "id=\"img\"><init_from>MAPS/WOOD.PNG</init_from></image></library_images><library_effects>");
  const fs::path dir = TestDir();
  fs::create_directories(dir / "maps");
  // The image files are empty: the import has to match names, not to read pixels. The second file
  // is there as a name that must not be picked.
  WriteFile(dir / "maps", "wood.png", "");
  WriteFile(dir, "other.png", "");
  INode* group = app::ImportMeshFile(WriteFile(dir, "rig.dae", dae), scene.Root(),
                                     app::ImportSettings(), report);
  auto* s = dynamic_cast<StdMtl*>(Find(group, "Tri")->GetMtl());
  ASSERT_NE(s, nullptr);
  auto* tex = dynamic_cast<BitmapTex*>(s->GetSubTexmap(ID_DI));
  ASSERT_NE(tex, nullptr);
  // Both the directory and the file name take the spelling found on disk, and the path stays
  // relative to the model.
  EXPECT_EQ(tex->fileName, "maps/wood.png");
}

TEST_F(AssimpImport, FormatsByExtension) {
  // The names exist as strings alone, so the format is decided without opening a file. "GLB" and
  // "3DS" show that case does not count, and the scene's own types and a name without an extension
  // must come out as Unknown.
  struct Case {
    const char* name;
    app::MeshFormat format;
  } cases[] = {{"a.obj", app::MeshFormat::Obj},      {"a.GLB", app::MeshFormat::Gltf},
               {"a.3DS", app::MeshFormat::Assimp},   {"a.ply", app::MeshFormat::Assimp},
               {"a.stl", app::MeshFormat::Assimp},   {"a.dae", app::MeshFormat::Assimp},
               {"a.fbx", app::MeshFormat::Assimp},   {"a.vscene", app::MeshFormat::Unknown},
               {"a.json", app::MeshFormat::Unknown}, {"a.vsb", app::MeshFormat::Unknown},
               {"a.xyz", app::MeshFormat::Unknown},  {"noext", app::MeshFormat::Unknown}};
  for (const Case& c : cases) EXPECT_EQ(app::MeshFormatOf(c.name), c.format) << c.name;
}

TEST_F(AssimpImport, UnreadableFilesAndFilesWithoutFacesNameTheFile) {
  // A file name may repeat, as the text decides the case. Offsets in the messages count bytes from
  // 0: in "<COLLADA><p>0 1 x 2</p>" the first tag fills bytes 0 to 8, <p> stands at 9, its list
  // starts at 12 and the x is at 16.
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"a.stl", "", "DIR/a.stl: cannot read the file: File is empty"},
      {"a.ply", "ply\nformat ascii 1.0\nelement vertex 3\n",
       "DIR/a.ply: cannot read the file: its PLY header has no end_header line (within its first "
       "megabyte)"},
      // The word inside a line, or run on into other text, is no end either (assimp's reader
      // looped for ever on both).
      {"a.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float xend_header\n0\n",
       "DIR/a.ply: cannot read the file: its PLY header has no end_header line (within its first "
       "megabyte)"},
      {"a.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\b0\n",
       "DIR/a.ply: cannot read the file: its PLY header has no end_header line (within its first "
       "megabyte)"},
      {"a.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty "
       "float z\nelement face 1\n"
       "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
       "DIR/a.ply: cannot read the file: Validation failed: aiMesh::mFaces[0]::mIndices[2] is out "
       "of range"},
      {"a.dae", "<COLLADA", "DIR/a.dae: cannot read the file: Unable to read file, malformed XML"},
      // A letter in an index list (assimp's reader added zeros to the list until memory ran out).
      {"a.dae", "<COLLADA><p>0 1 x 2</p></COLLADA>",
       "DIR/a.dae: cannot read the file: damaged Collada file: the index list <p> at offset 9 "
       "holds something that is not a number (at offset 16)"},
      // A face without corners (assimp's sorting by primitive type crashed on it).
      {"a.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty "
       "float z\nelement face 2\n"
       "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n0\n",
       "DIR/a.ply: cannot read the file: mesh 1: face 2 has no corners"},
      {"a.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty "
       "float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
       "DIR/a.ply: cannot read the file: Validation failed: Mesh  contains no faces"},
      {"a.dae",
       "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
       "version=\"1.4.1\"><asset/>"
       "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\" "
       "name=\"n\"/></visual_scene></library_visual_scenes>"
       "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n",
       "DIR/a.dae: the file has nothing to render: it has no meshes"},
  };
  for (const Case& c : cases) {
    const fs::path dir = TestDir();
    const std::string path = WriteFile(dir, c.name, c.text);
    const std::string got = ImportError(path, dir);
    // Assimp's own words after "cannot read the file: " may change with its version (ours, on
    // the PLY header, on faces and on Collada index lists, do not).
    const std::string want = c.message;
    const size_t cut = want.find("cannot read the file: ");
    if (cut != std::string::npos && want.find("PLY header") == std::string::npos &&
        want.find("no corners") == std::string::npos &&
        want.find("damaged Collada") == std::string::npos) {
      // The 22 characters are the length of "cannot read the file: ". Up to there the message must
      // match, and the next check asks that some reason follows it.
      EXPECT_EQ(got.substr(0, cut + 22), want.substr(0, cut + 22)) << c.text;
      EXPECT_GT(got.size(), cut + 22) << "assimp's reason";
    } else {
      // Messages that the importer words itself are compared whole, among them the one about a
      // file without meshes, which has no "cannot read" part at all.
      EXPECT_EQ(got, want) << c.text;
    }
  }
  EXPECT_EQ(ImportError("/nonexistent/a.3ds", ""), "/nonexistent/a.3ds: mesh file not found");
  // This file does not exist either, but the unknown type is reported first.
  EXPECT_EQ(ImportError("/nonexistent/a.xyz", ""),
            "/nonexistent/a.xyz: unknown mesh file type (use .obj, .gltf, .glb or a format assimp "
            "reads: .3ds, .ply, .stl, .dae, .fbx, ...)");
}

// Assimp's 3DS reader loses the lights and cameras it has read when a later chunk runs past the
// end of the file: such a file is refused before assimp reads it, naming the chunk.
TEST_F(AssimpImport, ThreeDsChunksRunningPastTheirParentAreRefused) {
  // Builds a 3DS chunk: two bytes of id, four bytes of length, both low byte first, then the body.
  // The length counts the 6 header bytes too, so an empty body gives 6. A size other than 0 is
  // written as it stands, which lets a case state a false length without changing how many bytes
  // are there.
  auto chunk = [](uint16_t id, const std::string& body, uint32_t size = 0) {
    if (!size) size = uint32_t(body.size() + 6);
    std::string c = {char(id & 0xff), char(id >> 8)};
    for (int k = 0; k < 4; ++k) c += char((size >> (8 * k)) & 0xff);
    return c + body;
  };
  // The explicit length 2 keeps the zero that ends the name. The light takes 6 + 2 + 6 + 12 = 26
  // bytes; behind the headers of the two chunks around it that makes 6 + 6 + 26 = 38, the offset
  // that the first two messages name.
  const std::string light =
      chunk(0x4000, std::string("L\0", 2) + chunk(0x4600, std::string(12, '\0')));
  // In the first two cases the false chunk is a bare header, so 6 bytes are left for it. In the
  // third the stated length of 3 is less than the header itself, and a reader stepping by it would
  // land inside the same chunk.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // after "DIR/a.3ds: cannot read the file: damaged 3DS file: "
  } cases[] = {
      {"a chunk after the main one, longer than the file",
       chunk(0x4D4D, chunk(0x3D3D, light)) + chunk(0x6C72, "", 1000),
       "chunk 0x6C72 at offset 38 says it is 1000 bytes long, 6 are left in the file"},
      {"a chunk of the editor longer than the editor",
       chunk(0x4D4D, chunk(0x3D3D, light + chunk(0x0100, "", 60))),
       "chunk 0x0100 at offset 38 says it is 60 bytes long, 6 are left in the chunk that holds it"},
      {"a chunk shorter than its header", chunk(0x4D4D, chunk(0x3D3D, "", 3)),
       "chunk 0x3D3D at offset 6 says it is 3 bytes long, 6 are left in the chunk that holds it"},
  };
  for (const Case& c : cases) {
    const fs::path dir = TestDir();
    const std::string path = WriteFile(dir, "a.3ds", c.bytes);
    EXPECT_EQ(ImportError(path, dir),
              "DIR/a.3ds: cannot read the file: damaged 3DS file: " + c.message)
        << c.what;
  }
}

}  // namespace
