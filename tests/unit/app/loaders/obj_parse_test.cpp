/*
 * Checks that ParseObjText, which splits OBJ text among threads, gives the same result as a plain
 * tinyobjloader read. Two tests go through ExpectSameAsTinyobj, one with OBJ files from the source
 * tree and one with generated text; the helper takes the expected result from ReadWithTinyobj and
 * repeats the threaded read at five thread counts. The other two tests cover the text that
 * ParseObjText declines and the places where ObjPieces may cut.
 */
#include "loaders/obj_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scene_text.h"

namespace fs = std::filesystem;

namespace {

using veltra::app::ObjPieces;
using veltra::app::ParseObjText;

struct Read {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning;
};

// The two false arguments turn off triangulation and the filling in of default vertex colours, so
// faces keep the corner counts they were written with. A failed load is reported with
// tinyobjloader's error text, but the function still returns what was read.
Read ReadWithTinyobj(const std::string& text, const std::string& dir) {
  Read r;
  std::string error;
  tinyobj::MaterialFileReader mtl(dir + "/");
  std::istringstream in(text);
  EXPECT_TRUE(tinyobj::LoadObj(&r.attrib, &r.shapes, &r.materials, &r.warning, &error, &in, &mtl,
                               false, false))
      << error;
  return r;
}

// The threaded read gives what tinyobjloader gives, bit for bit, however the text is cut.
// With mayLeave, text the threaded read leaves to tinyobjloader passes too (as long as every cut
// leaves it).
void ExpectSameAsTinyobj(const std::string& text, const std::string& dir, const std::string& what,
                         bool mayLeave = false) {
  const Read want = ReadWithTinyobj(text, dir);
  bool left = false;
  for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
    SCOPED_TRACE(what + ", " + std::to_string(threads) + " threads");
    Read got;
    tinyobj::MaterialFileReader mtl(dir + "/");
    const bool read =
        ParseObjText(text, got.attrib, got.shapes, got.materials, got.warning, &mtl, threads, 1);
    // The single-thread pass comes first and alone may decide that the text is left. Once left is
    // set, a larger thread count that does read the text is a failure; if the first pass reads it,
    // a later refusal fails at ASSERT_TRUE. So 1 must stay at the head of the list.
    if (mayLeave && !read && threads == 1) mayLeave = false, left = true;
    if (left) {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read);
    // Comparing bytes tells -0 from 0, which float equality would not; the generated text has a -0
    // coordinate.
    auto bits = [](const std::vector<float>& v) {
      return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
    };
    EXPECT_EQ(bits(got.attrib.vertices), bits(want.attrib.vertices));
    EXPECT_EQ(bits(got.attrib.normals), bits(want.attrib.normals));
    EXPECT_EQ(bits(got.attrib.texcoords), bits(want.attrib.texcoords));
    EXPECT_EQ(got.warning, want.warning);
    // The size checks are fatal because the loops index got by want's sizes. A mismatch leaves the
    // function, so later thread counts are not tried.
    ASSERT_EQ(got.materials.size(), want.materials.size());
    for (size_t i = 0; i < want.materials.size(); ++i)
      EXPECT_EQ(got.materials[i].name, want.materials[i].name);
    ASSERT_EQ(got.shapes.size(), want.shapes.size());
    for (size_t s = 0; s < want.shapes.size(); ++s) {
      const tinyobj::mesh_t &g = got.shapes[s].mesh, &w = want.shapes[s].mesh;
      EXPECT_EQ(got.shapes[s].name, want.shapes[s].name) << "shape " << s;
      ASSERT_EQ(g.indices.size(), w.indices.size()) << "shape " << s;
      for (size_t i = 0; i < w.indices.size(); ++i) {
        EXPECT_EQ(g.indices[i].vertex_index, w.indices[i].vertex_index) << s << "/" << i;
        EXPECT_EQ(g.indices[i].normal_index, w.indices[i].normal_index) << s << "/" << i;
        EXPECT_EQ(g.indices[i].texcoord_index, w.indices[i].texcoord_index) << s << "/" << i;
      }
      EXPECT_EQ(g.num_face_vertices, w.num_face_vertices) << "shape " << s;
      EXPECT_EQ(g.material_ids, w.material_ids) << "shape " << s;
      EXPECT_EQ(g.smoothing_group_ids, w.smoothing_group_ids) << "shape " << s;
    }
  }
}

// Binary mode keeps carriage returns as they are in the file. A file that cannot be opened gives
// an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(ObjParse, ReadsTheTestsObjFilesAsTinyobjloaderDoes) {
  const fs::path src = VELTRA_SOURCE_DIR;
  int files = 0;
  for (const char* dir : {"tests/scenes/import", "tests/scenes/broken", "examples/mesh"})
    for (const auto& e : fs::directory_iterator(src / dir))
      if (e.path().extension() == ".obj") {
        ++files;
        ExpectSameAsTinyobj(ReadFile(e.path()), e.path().parent_path().string(),
                            e.path().filename().string(), true);
      }
  // Without this the test would pass when the directories hold no OBJ file.
  EXPECT_GT(files, 0);
}

// A file with every statement and form the threaded read takes, repeated so that the pieces cut
// through objects, groups and material runs.
TEST(ObjParse, ReadsEveryFeatureAsTinyobjloaderDoes) {
  const fs::path dir = veltra::test::TestDir();
  veltra::test::WriteFile(dir, "a.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  veltra::test::WriteFile(dir, "b.mtl", "newmtl green\nKd 0 1 0\n");
  std::string text = "# every feature\nmtllib missing.mtl a.mtl\n\n";
  // A turn adds 6 vertices, 2 normals and 3 texture coordinates. Positive indices such as 1 2 3
  // stay on the first turn's vertices, while negative ones count back from the latest: in turn k =
  // 2 there are 18 vertices, so -6 means zero-based index 12. A piece therefore depends on how
  // many vertices came before it.
  for (int k = 0; k < 40; ++k) {
    const std::string n = std::to_string(k);
    text += "o object " + n + "  \n";
    text += "v 0 0 " + n + "\nv 1 0 0 1\nv 1.5 1. .5 0.2 0.3 0.4\n  v\t-.25 -0 1e2\r\n";
    text += "v 3.14159265358979 2.718281828e-3 -6.02E+23\nv 1e-40 123456789012 0.000000001\n";
    text += "vn 0 0 1\nvn 0 1 0 # up\nvt 0.5\nvt 0.25 0.75\nvt 1 1 0\n";
    text += "s " + std::string(k % 3 ? "off" : n) + "\n";
    text += "usemtl red\nf 1 2 3\nf -6/-3 -5/-2 -4/-1\n\tf -3//-1 -2//-2 -1//-1 -4//-1\n";
    text += "usemtl nothing\nf -1/-1/-1 -2/-2/-2 -3/-3/-1 -4/-1/-2 -5/-2/-1\n";
    text += "g first second\ns 7\nusemtl blue\nf 1/1/1 2/2/2 3/3/1\nusemtl blue\n";
    // A second library arrives part way, so "green" can be resolved from here on but not in the
    // text before.
    if (k == 7) text += "mtllib b.mtl a.mtl\nusemtl green\n";
    // A face of 300 corners has a count that does not fit in eight bits. Its indices cycle through
    // 2 3 4 5 6 1, which exist from the first turn.
    if (k % 5 == 0) {
      text += "f";
      for (int c = 1; c <= 300; ++c) text += ' ' + std::to_string((c % 6) + 1);
      text += "\n";
    }
    // Vertex 99 exists from turn k = 16 on (17 * 6 = 102) and texture coordinate 99 from k = 32
    // (33 * 3 = 99). Before that these faces point ahead of what has been read.
    text += "vp 0.5\ncstype bezier\nfoo bar\ng lonely\nf 99 1 2\nf 1/99 2/1 3/1\n";
  }
  // The text ends in an object without faces and without a closing newline.
  text += "o last";
  ExpectSameAsTinyobj(text, dir.string(), "generated");
}

// What the threaded read leaves to tinyobjloader: it answers false before reading any material.
TEST(ObjParse, LeavesTheRestToTinyobjloader) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"lines", "v 0 0 0\nv 1 0 0\nl 1 2\n"},
      {"points", "v 0 0 0\np 1\n"},
      {"skin weights", "v 0 0 0\nvw 0 0 1\n"},
      {"tags", "t crease 2/1/0 1 2 0.5\n"},
      {"a zero index", "v 0 0 0\nf 0 1 1\n"},
      {"a two-corner face", "v 0 0 0\nv 1 0 0\nf 1 2\n"},
      {"a corner with a word", "v 0 0 0\nf 1 1 1x\n"},
      {"a comment after a face", "v 0 0 0\nf 1 1 1 # c\n"},
      {"an empty texture index", "v 0 0 0\nf 1/ 1/ 1/\n"},
      {"a group without names", "g\t \nv 0 0 0\n"},
      {"a lone carriage return", "mtllib a.mtl\n# x\rf 1 2 3\n"},
      {"a NUL byte", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    // The length is given because building the string from a plain pointer would stop at the first
    // NUL.
    if (std::strcmp(c.what, "a NUL byte") == 0) text = std::string("v 0 0 0\n# a\0b\n", 15);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    // Counts the calls and loads nothing, so a material read before the refusal shows up as a
    // nonzero count.
    struct Counting : tinyobj::MaterialReader {
      int calls = 0;
      bool operator()(const std::string&, std::vector<tinyobj::material_t>*,
                      std::map<std::string, int>*, std::string*, std::string*) override {
        ++calls;
        return false;
      }
    } mtl;
    EXPECT_FALSE(ParseObjText("mtllib a.mtl\n" + text, attrib, shapes, materials, warning, &mtl));
    EXPECT_EQ(mtl.calls, 0);
  }
}

TEST(ObjParse, CutsAtLineEnds) {
  // A piece can start at 0 or just after a newline, here 8, 16, 26, 27 and 35, so even 64 threads
  // can get at most six pieces.
  const std::string text = "v 1 2 3\nf 1 1 1\n# comment\n\nv 4 5 6\nlast";
  for (unsigned threads : {1u, 2u, 4u, 64u}) {
    const std::vector<size_t> starts = ObjPieces(text, threads, 1);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0], 0u);
    for (size_t k = 1; k < starts.size(); ++k) {
      // Strictly rising starts mean that no piece but the last could be empty, and that starts[k]
      // - 1 below cannot wrap.
      EXPECT_GT(starts[k], starts[k - 1]);
      EXPECT_EQ(text[starts[k] - 1], '\n');
    }
  }
  EXPECT_EQ(ObjPieces(text, 8).size(), 1u);  // small text: one piece
}

}  // namespace
