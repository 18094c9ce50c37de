// glTF 2.0 (.gltf with its buffers and images, .glb) through tinygltf.
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "host/builtin/cameras.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/image_io.h"
#include "loaders/gltf_draco.h"
#include "loaders/mesh_import.h"
#include "loaders/private_temp_dir.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// 180 / pi, for the light cone angles, which glTF gives in radians.
constexpr float kDegPerRad = 57.29577951f;

// The deepest node hierarchy imported: deeper files are refused (real files stay far below it;
// the host's node tree and the renderer walk a hierarchy level by level).
constexpr int kMaxNodeDepth = 1000;

// Extensions the importer understands; a file that requires any other is refused.
const std::set<std::string> kSupportedExtensions = {"KHR_lights_punctual", "KHR_texture_transform",
                                                    "KHR_materials_emissive_strength",
                                                    "KHR_draco_mesh_compression"};

// The encoded bytes of images stored inside the file, by image index (the importer does not
// decode them: the bitmap map reads them from a file). The loader hands over the bytes of data
// URIs; those of buffer views are taken from the checked buffer after loading.
struct EmbeddedImages {
  // Filled from two sides: KeepImageBytes adds data URI images during the load, and
  // EmbeddedImageFile adds those of buffer views when a texture first needs them.
  std::map<int, std::vector<unsigned char>> bytes;
};

// Called by tinygltf for an image during the load, with images_ as the user pointer. It answers
// true even when it keeps nothing, so an image without usable bytes does not fail the load;
// EmbeddedImageFile warns about it if a texture uses it.
bool KeepImageBytes(tinygltf::Image* image, const int index, std::string*, std::string*, int, int,
                    const unsigned char* data, int size, void* user) {
  // External files keep their uri (a data URI's is empty here); buffer views are read later,
  // against their buffer.
  if (image->bufferView < 0 && (image->uri.empty() || image->uri.rfind("data:", 0) == 0) && data &&
      size > 0)
    static_cast<EmbeddedImages*>(user)->bytes[index].assign(data, data + size);
  return true;
}

// Undoes percent-encoding: "my%20map.png" becomes "my map.png". A percent sign without two hex
// digits after it, as in "100%", is copied as it stands.
std::string UriDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// True for an empty list, so a transform the node does not give passes.
bool AllFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// Imports one file in one call of Import. The file is loaded into model_, and the node tree is
// walked from its roots; meshes, materials, cameras and lights are built as the nodes that use
// them are reached. Indices from the file are checked where they are used, and a bad one ends the
// import through Fail with the JSON path of the offending place. The mesh and material caches are
// keyed by index in model_, so an importer cannot be carried over to a second file.
class GltfImporter {
 public:
  GltfImporter(const std::string& path, const ImportSettings& settings, ImportReport& report)
      : path_(path), settings_(settings), report_(report) {}

  // Answers the group node that holds the imported tree, or throws SceneError. The report is
  // filled along the way, so after a throw it can already hold warnings and names.
  INode* Import(INode* parent) {
    std::error_code ec;
    if (!fs::is_regular_file(path_, ec)) throw SceneError(path_ + ": mesh file not found");
    tinygltf::TinyGLTF loader;
    // Has to be set before the load, which calls it for the images. Without it tinygltf would use
    // its own image handling, and the encoded bytes would not be kept.
    loader.SetImageLoader(KeepImageBytes, &images_);
    std::string err, warn;
    std::string ext = fs::path(path_).extension().string();
    // Lower case, so that "MODEL.GLB" is read as a binary container too.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::vector<unsigned char> bytes;
    {
      std::ifstream f(path_, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      // The buffer iterators do not touch the stream's state, so this catches a file that could
      // not be opened.
      if (!f && !f.eof()) throw SceneError(path_ + ": cannot read the glTF file");
    }
    // The loader takes the length as an unsigned int, so a larger size would be cut short by the
    // casts below.
    if (bytes.size() >= UINT32_MAX) throw SceneError(path_ + ": the glTF file is larger than 4 GB");
    const bool glb = ext == ".glb";
    static const std::string kDraco = "KHR_draco_mesh_compression";
    // A plain search for the name spares other files a second JSON parse. A chance match, say
    // inside a node's name, does no harm: the patch then finds no compressed primitive and leaves
    // the bytes alone.
    if (std::search(bytes.begin(), bytes.end(), kDraco.begin(), kDraco.end()) != bytes.end())
      GiveDracoIndicesAView(bytes, glb);
    // Relative buffer and image files are found beside the file.
    const std::string baseDir = fs::path(path_).parent_path().string();
    const bool ok = glb ? loader.LoadBinaryFromMemory(&model_, &err, &warn, bytes.data(),
                                                      unsigned(bytes.size()), baseDir)
                        : loader.LoadASCIIFromString(&model_, &err, &warn,
                                                     reinterpret_cast<const char*>(bytes.data()),
                                                     unsigned(bytes.size()), baseDir);
    // Passed on before the result is tested, so that a failed load still reports its warnings.
    for (const std::string& w : Lines(warn)) report_.warnings.push_back(path_ + ": " + w);
    if (!ok) {
      const std::vector<std::string> lines = Lines(err);
      throw SceneError(path_ + ": cannot read the glTF file: " +
                       (lines.empty() ? "unknown error" : lines.front()));
    }
    // A prefix test: "2.0" and "2.1" pass, while "1.0" and a missing version are refused.
    if (model_.asset.version.rfind("2.", 0) != 0)
      Fail("/asset/version", "the file is glTF " +
                                 (model_.asset.version.empty() ? std::string("of no version")
                                                               : model_.asset.version) +
                                 "; Veltra reads glTF 2.0");
    // Just the required extensions can stop the import. One that is merely listed as used is not
    // looked at here, because glTF files must remain loadable without it.
    for (size_t i = 0; i < model_.extensionsRequired.size(); ++i)
      if (!kSupportedExtensions.count(model_.extensionsRequired[i]))
        Fail("/extensionsRequired/" + std::to_string(i), "the file requires the extension " +
                                                             model_.extensionsRequired[i] +
                                                             ", which Veltra does not support");
    // TextureMap leaves the uri of an external image relative, as the file has it, and such a uri
    // counts from this directory.
    report_.textureDirectories.push_back(
        fs::absolute(fs::path(path_)).parent_path().lexically_normal().string());
    for (const tinygltf::Material& m : model_.materials) report_.materialNames.push_back(m.name);

    group_ = NewNode(parent, fs::path(path_).stem().string());
    // A quarter turn (pi / 2) about X on the group alone. The nodes below keep the transforms the
    // file gives them and inherit the turn.
    if (settings_.yUp)
      SetNodeTransform(group_, Point3(0, 0, 0), Quat::FromAngleAxis(1.5707963f, Point3(1, 0, 0)),
                       Point3(1, 1, 1));
    // The default scene's nodes, or every node no other node has as a child.
    std::vector<int> roots;
    // The scene the file names, else its first scene, else -1 when it has none.
    const int sceneIndex = model_.defaultScene >= 0 ? model_.defaultScene
                           : model_.scenes.empty()  ? -1
                                                    : 0;
    // With no scenes the index is -1 and passes. A default scene beyond the list is refused before
    // it is used as an index below.
    if (sceneIndex >= int(model_.scenes.size()))
      Fail("/scene", "names scene " + std::to_string(sceneIndex) + " of " +
                         std::to_string(model_.scenes.size()));
    if (sceneIndex >= 0) {
      roots = model_.scenes[size_t(sceneIndex)].nodes;
    } else {
      // Collects the nodes that are some node's child, and the rest are roots. If the nodes form
      // nothing but cycles there are no roots, and the import ends at the test for faces below.
      std::set<int> children;
      for (const tinygltf::Node& n : model_.nodes)
        children.insert(n.children.begin(), n.children.end());
      for (int i = 0; i < int(model_.nodes.size()); ++i)
        if (!children.count(i)) roots.push_back(i);
    }
    AddNodes(roots, sceneIndex >= 0 ? "/scenes/" + std::to_string(sceneIndex) + "/nodes"
                                    : std::string("/nodes"));
    // faces_ has been added up by AttachMesh during the walk. A file with just cameras and lights,
    // or with meshes of points and lines alone, ends here too.
    if (faces_ == 0)
      throw SceneError(path_ + ": the file has nothing to render: " +
                       (model_.meshes.empty()
                            ? "it has no meshes"
                            : "no node of its scene shows a mesh with triangles"));
    return group_;
  }

 private:
  [[noreturn]] void Fail(const std::string& place, const std::string& what) const {
    throw SceneError(path_ + ": " + place + ": " + what);
  }

  // Splits a loader message into its lines and drops empty ones: "a\n\nb\n" gives "a" and "b".
  // Import shows the first line of an error and each line of a warning.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t a = 0;
    while (a < text.size()) {
      size_t b = text.find('\n', a);
      if (b == std::string::npos) b = text.size();
      if (b > a) out.push_back(text.substr(a, b - a));
      a = b + 1;
    }
    return out;
  }

  // The node trees below the roots, depth first in file order, without recursion: a node is
  // placed once (a second parent or a cycle is refused), at most kMaxNodeDepth levels deep.
  void AddNodes(const std::vector<int>& roots, const std::string& from) {
    // A node still to be placed. It carries the host node to hang it on and the JSON path that
    // named it, which the error messages quote.
    struct Pending {
      int index;
      INode* parent;
      int depth;
      int parentIndex;  // -1 for a root
      std::string from;
    };
    // Holds -2 for a node not placed yet, -1 for a root, and otherwise the index of the parent. It
    // serves both to spot a second visit and to walk back up the tree.
    std::vector<int> parentOf(model_.nodes.size(), -2);  // -2: not placed yet
    std::vector<Pending> stack;
    // Pushed last to first, so the first root is popped first and the file's order is kept.
    for (size_t i = roots.size(); i-- > 0;)
      stack.push_back({roots[i], group_, 1, -1, from + "/" + std::to_string(i)});
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      if (p.index < 0 || p.index >= int(model_.nodes.size()))
        Fail(p.from, "names node " + std::to_string(p.index) + " of " +
                         std::to_string(model_.nodes.size()));
      const std::string place = "/nodes/" + std::to_string(p.index);
      // A second visit is either a cycle or a second parent, and walking up from the naming node
      // tells which. If 3 has child 5 and 5 has child 3, the walk for the second 3 starts at 5,
      // goes to parentOf[5] = 3 and finds the cycle. A root listed twice has no parent to walk
      // from and is reported as having more than one.
      if (parentOf[size_t(p.index)] != -2) {
        for (int a = p.parentIndex; a >= 0; a = parentOf[size_t(a)])
          if (a == p.index) Fail(place, "the node hierarchy has a cycle");
        Fail(place, "the node has more than one parent (" + p.from + ")");
      }
      if (p.depth > kMaxNodeDepth)
        Fail(place,
             "the node hierarchy is more than " + std::to_string(kMaxNodeDepth) + " levels deep");
      // Set only after the tests above: the walk up relies on the first parent still being
      // recorded, and on entries leading back to a root.
      parentOf[size_t(p.index)] = p.parentIndex;
      const tinygltf::Node& n = model_.nodes[size_t(p.index)];
      INode* node = NewNode(p.parent, n.name.empty() ? "node " + std::to_string(p.index) : n.name);
      // Done before anything is attached, so that a bad transform is refused before its mesh is
      // built.
      SetTransform(n, node, place);
      // A host node carries one object: a camera or light beside a mesh (or each other) goes
      // on a child node at the same place.
      bool carries = false;
      // Gives out the node itself the first time and a new child each time after. For a node
      // "Lamp" with a mesh and a light, the mesh goes on "Lamp" and the light on a child "Lamp
      // (light)". The calls below therefore decide which object gets the node itself: mesh, then
      // camera, then light.
      auto holder = [&](const char* what) {
        INode* h = carries ? NewNode(node, NodeName(node) + " (" + what + ")") : node;
        carries = true;
        return h;
      };
      if (n.mesh >= 0) AttachMesh(n.mesh, holder("mesh"), place);
      if (n.camera >= 0) AttachCamera(n.camera, holder("camera"), place);
      // The index comes from loosely typed extension data, so its shape is tested here and its
      // range, negative values included, in AttachLight.
      if (auto it = n.extensions.find("KHR_lights_punctual"); it != n.extensions.end()) {
        if (!it->second.IsObject() || !it->second.Has("light") ||
            !it->second.Get("light").IsNumber())
          Fail(place + "/extensions/KHR_lights_punctual", "expected an object with a light index");
        AttachLight(it->second.Get("light").GetNumberAsInt(), holder("light"), place);
      }
      // Pushed in reverse, like the roots. The children hang on the node itself and not on a
      // helper made by holder.
      for (size_t c = n.children.size(); c-- > 0;)
        stack.push_back(
            {n.children[c], node, p.depth + 1, p.index, place + "/children/" + std::to_string(c)});
    }
  }

  // Places the host node from the glTF matrix if it has 16 values, else from its translation,
  // rotation and scale. Parts that are absent keep their identity values.
  void SetTransform(const tinygltf::Node& n, INode* node, const std::string& place) {
    for (const char* key : {"matrix", "translation", "rotation", "scale"}) {
      // The first letter is enough to tell the four names apart. All four are tested, even those
      // that a matrix overrides below.
      const std::vector<double>& v = key[0] == 'm'   ? n.matrix
                                     : key[0] == 't' ? n.translation
                                     : key[0] == 'r' ? n.rotation
                                                     : n.scale;
      if (!AllFinite(v)) Fail(place + "/" + key, "holds a value that is not a finite number");
    }
    Point3 pos(0, 0, 0), scale(1, 1, 1);
    Quat rot;
    if (n.matrix.size() == 16) {
      // Column-major for column vectors is row-major for the host's row vectors.
      Matrix3 m;
      // Values 12 to 14 of the file, the translation, land in row 3. The fourth value of each
      // group of four has no column in the host's matrix and is not copied.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = float(n.matrix[size_t(r * 4 + c)]);
      if (!DecomposeTransform(m, pos, rot, scale))
        Fail(place + "/matrix", "is not a translation, rotation and scale (singular or sheared)");
    } else {
      if (n.translation.size() == 3)
        pos = Point3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
      // glTF stores x, y, z, w. Normalizing removes the rounding of the stored numbers, which
      // would otherwise leave the quaternion slightly off unit length.
      if (n.rotation.size() == 4)
        rot = Quat(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]),
                   float(n.rotation[3]))
                  .Normalized();
      if (n.scale.size() == 3)
        scale = Point3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2]));
    }
    SetNodeTransform(node, pos, rot, scale);
  }

  // An accessor's elements, checked against its buffer.
  struct View {
    // Points straight into a buffer of model_ and owns nothing, so a View must not be kept across
    // anything that adds or changes buffers. It is null when count is 0.
    const unsigned char* data = nullptr;
    size_t stride = 0, count = 0;
    int components = 0, type = 0;
    bool normalized = false;
    // Component c of element i as a float. Values are copied out because a stride or offset need
    // not be aligned for their type. Normalized integers map to 0..1, or -1..1 when signed: an
    // unsigned byte of 51 gives 51 / 255 = 0.2.
    float Get(size_t i, int c) const {
      const unsigned char* p = data + i * stride;
      switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float f;
          std::memcpy(&f, p + 4 * c, 4);
          return f;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
          return normalized ? p[c] / 255.0f : float(p[c]);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
          const float v = float(int8_t(p[c]));
          // The low end has one step more than the high end: -128 / 127 is about -1.008, which the
          // clamp brings back to -1.
          return normalized ? std::fmax(v / 127.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          return normalized ? v / 65535.0f : float(v);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          int16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          return normalized ? std::fmax(v / 32767.0f, -1.0f) : float(v);
        }
        default: {
          uint32_t v;
          std::memcpy(&v, p + 4 * c, 4);
          return float(v);
        }
      }
    }
    // Reads an index as an integer rather than through Get, as a float holds whole numbers exactly
    // only up to 16777216 and larger ones could be rounded to another vertex. The last case relies
    // on Access having admitted no type but the three unsigned ones.
    uint32_t Index(size_t i) const {
      const unsigned char* p = data + i * stride;
      if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) return p[0];
      if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  };

  // The bytes of a buffer view, checked against its buffer (sizes and offsets of any size from
  // the file: every sum is checked before it is formed).
  const std::vector<unsigned char>& ViewBuffer(int view, const std::string& from) {
    if (view < 0 || view >= int(model_.bufferViews.size()))
      Fail(from, "names buffer view " + std::to_string(view) + " of " +
                     std::to_string(model_.bufferViews.size()));
    const tinygltf::BufferView& bv = model_.bufferViews[size_t(view)];
    const std::string place = "/bufferViews/" + std::to_string(view);
    if (bv.buffer < 0 || bv.buffer >= int(model_.buffers.size()))
      Fail(place, "names buffer " + std::to_string(bv.buffer) + " of " +
                      std::to_string(model_.buffers.size()));
    const std::vector<unsigned char>& buf = model_.buffers[size_t(bv.buffer)].data;
    // The offset is tested first, so the subtraction cannot wrap. In a buffer of 120 bytes, a view
    // at offset 100 may have up to 20.
    if (bv.byteOffset > buf.size() || bv.byteLength > buf.size() - bv.byteOffset)
      Fail(place, "its " + std::to_string(bv.byteLength) + " bytes at offset " +
                      std::to_string(bv.byteOffset) + " run past the end of buffer " +
                      std::to_string(bv.buffer) + " (" + std::to_string(buf.size()) + " bytes)");
    // This is the whole buffer and not a slice: callers add the view's byteOffset themselves.
    return buf;
  }

  // Checks accessor, view and buffer together and returns a View whose elements can be read
  // without further tests. The caller states the component count and types it can use, and the
  // path that goes into the message if the index itself is wrong.
  View Access(int index, int components, const std::vector<int>& types, const std::string& from) {
    if (index < 0 || index >= int(model_.accessors.size()))
      Fail(from, "names accessor " + std::to_string(index) + " of " +
                     std::to_string(model_.accessors.size()));
    const std::string place = "/accessors/" + std::to_string(index);
    const tinygltf::Accessor& a = model_.accessors[size_t(index)];
    if (a.sparse.isSparse) Fail(place, "sparse accessors are not supported");
    // Has to come before the element size is computed, because tinygltf answers -1 for the size of
    // a component type it does not know, and the cast would make that enormous.
    if (std::find(types.begin(), types.end(), a.componentType) == types.end())
      Fail(place, "component type " + std::to_string(a.componentType) + " is not usable here");
    if (tinygltf::GetNumComponentsInType(uint32_t(a.type)) != components)
      Fail(place, "expected " + std::to_string(components) + " components per element");
    if (a.bufferView < 0) Fail(place, "has no buffer view");
    const std::vector<unsigned char>& buf = ViewBuffer(a.bufferView, place + "/bufferView");
    const tinygltf::BufferView& bv = model_.bufferViews[size_t(a.bufferView)];
    const size_t elem =
        size_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType))) * size_t(components);
    // A stride of 0 means tightly packed elements.
    const size_t stride = bv.byteStride ? bv.byteStride : elem;
    // Besides keeping elements from overlapping, this makes the stride at least 1 for the division
    // below.
    if (stride < elem)
      Fail(place, "the byte stride " + std::to_string(stride) + " of buffer view " +
                      std::to_string(a.bufferView) + " is shorter than an element (" +
                      std::to_string(elem) + " bytes)");
    // count elements, stride apart, from byteOffset: (count - 1) x stride + elem bytes.
    if (a.count > 0) {
      // With a stride of 16, elements of 12 bytes and 44 bytes of room, (44 - 12) / 16 = 2 steps
      // fit, so 3 elements pass: 2 x 16 + 12 = 44. With 43 bytes just 1 step fits and 3 elements
      // are refused. Dividing avoids a product that a huge count could overflow.
      const size_t room = a.byteOffset <= bv.byteLength ? bv.byteLength - a.byteOffset : 0;
      if (a.byteOffset > bv.byteLength || elem > room || (a.count - 1) > (room - elem) / stride)
        Fail(place, "its " + std::to_string(a.count) +
                        " elements run past the end of buffer view " +
                        std::to_string(a.bufferView));
    }
    View v;
    v.data = a.count ? buf.data() + bv.byteOffset + a.byteOffset : nullptr;
    v.stride = stride;
    v.count = a.count;
    v.components = components;
    v.type = a.componentType;
    v.normalized = a.normalized;
    // Integer components cannot be infinite or NaN, so just floats need the pass over the data.
    if (v.type == TINYGLTF_COMPONENT_TYPE_FLOAT)
      for (size_t i = 0; i < v.count; ++i)
        for (int c = 0; c < components; ++c)
          if (!std::isfinite(v.Get(i, c)))
            Fail(place,
                 "element " + std::to_string(i) + " holds a value that is not a finite number");
    return v;
  }

  // Builds the host object for a mesh the first time a node names it, and attaches it. It decodes
  // compressed primitives, joins the primitives into one mesh with a material index per face,
  // splits off double-sided faces where needed and caches the outcome in meshes_. The index is
  // known to be 0 or more, as AddNodes skips nodes without a mesh.
  void AttachMesh(int index, INode* node, const std::string& from) {
    if (index >= int(model_.meshes.size()))
      Fail(from + "/mesh",
           "names mesh " + std::to_string(index) + " of " + std::to_string(model_.meshes.size()));
    // A mesh used by several nodes is one shared object.
    if (auto it = meshes_.find(index); it != meshes_.end()) {
      AttachParts(it->second, node);
      // Counted again for each node that shows the mesh, so faces_ is the number of triangles in
      // the scene and not in the file.
      faces_ += it->second.faces;
      return;
    }
    const std::string place = "/meshes/" + std::to_string(index);
    // Compressed primitives first: decoding adds buffers and accessors to the model.
    for (size_t pi = 0; pi < model_.meshes[size_t(index)].primitives.size(); ++pi) {
      tinygltf::Primitive& p = model_.meshes[size_t(index)].primitives[pi];
      auto ext = p.extensions.find("KHR_draco_mesh_compression");
      if (ext == p.extensions.end()) continue;
      const std::string dplace =
          place + "/primitives/" + std::to_string(pi) + "/extensions/KHR_draco_mesh_compression";
      const tinygltf::Value view = ext->second.Get("bufferView");
      if (!view.IsInt()) Fail(dplace, "expected a buffer view index");
      const std::vector<unsigned char>& buf = ViewBuffer(view.Get<int>(), dplace + "/bufferView");
      const tinygltf::BufferView& bv = model_.bufferViews[size_t(view.Get<int>())];
      // A copy, because buf refers to an element of model_.buffers and decoding appends to that
      // vector, which can move its elements.
      const std::vector<unsigned char> bytes(
          buf.begin() + std::ptrdiff_t(bv.byteOffset),
          buf.begin() + std::ptrdiff_t(bv.byteOffset + bv.byteLength));
      if (std::string why = DecodeDracoPrimitive(model_, p, bytes.data(), bytes.size());
          !why.empty())
        Fail(dplace, why);
      // The primitive's attributes and indices now name ordinary accessors, so the code below
      // treats it like an uncompressed one.
      p.extensions.erase("KHR_draco_mesh_compression");
    }
    // Accessors are read from here on. With the decoding finished no buffer is added any more, so
    // the pointers inside each View stay good.
    const tinygltf::Mesh& gm = model_.meshes[size_t(index)];
    auto* obj = new TriObject();
    ObjectKeeper holder;
    holder.Keep(obj);  // until a node takes it
    Mesh& mesh = obj->mesh;
    std::vector<int> faceMaterial;
    bool anyUV = false;
    // The host mesh has one texture map for its faces as a whole. One primitive with coordinates
    // is enough to need it, and the others then get filler coordinates.
    for (const tinygltf::Primitive& p : gm.primitives)
      anyUV |= p.attributes.count("TEXCOORD_0") > 0;
    mesh.setNumMaps(anyUV ? 1 : 0);
    const std::vector<int> floats = {TINYGLTF_COMPONENT_TYPE_FLOAT};
    const std::vector<int> uvTypes = {TINYGLTF_COMPONENT_TYPE_FLOAT,
                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                      TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};
    for (size_t pi = 0; pi < gm.primitives.size(); ++pi) {
      const tinygltf::Primitive& p = gm.primitives[pi];
      const std::string pplace = place + "/primitives/" + std::to_string(pi);
      // tinygltf leaves a negative mode when the file gives none, and glTF's default is triangles.
      const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
      if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        report_.warnings.push_back(path_ + ": " + pplace +
                                   ": points and lines are not rendered; skipped");
        continue;
      }
      auto pos = p.attributes.find("POSITION");
      if (pos == p.attributes.end()) Fail(pplace + "/attributes", "has no POSITION");
      const View pv = Access(pos->second, 3, floats, pplace + "/attributes/POSITION");
      // Where this primitive's vertices start in the joined mesh. Its own indices count from 0, so
      // after a primitive of 4 vertices, index 2 of the next becomes 6.
      const int base = mesh.getNumVerts();
      for (size_t i = 0; i < pv.count; ++i)
        mesh.verts.push_back(Point3(pv.Get(i, 0), pv.Get(i, 1), pv.Get(i, 2)));
      std::vector<Point3> normals;
      if (auto nrm = p.attributes.find("NORMAL"); nrm != p.attributes.end()) {
        const View nv = Access(nrm->second, 3, floats, pplace + "/attributes/NORMAL");
        // Normals are matched to positions by index, so a different count would leave vertices
        // without one or reach past the primitive's own.
        if (nv.count != pv.count)
          Fail(pplace + "/attributes/NORMAL", "has a count other than POSITION's");
        for (size_t i = 0; i < nv.count; ++i)
          normals.push_back(Point3(nv.Get(i, 0), nv.Get(i, 1), nv.Get(i, 2)));
      }
      // Texture vertices have their own offset, although they keep step with the positions,
      // because each primitive adds one per position.
      const int tbase = anyUV ? int(mesh.maps[0].tv.size()) : 0;
      if (anyUV) {
        if (auto uv = p.attributes.find("TEXCOORD_0"); uv != p.attributes.end()) {
          const View tv = Access(uv->second, 2, uvTypes, pplace + "/attributes/TEXCOORD_0");
          if (tv.count != pv.count)
            Fail(pplace + "/attributes/TEXCOORD_0", "has a count other than POSITION's");
          // glTF's v runs down the image, the host's up.
          for (size_t i = 0; i < tv.count; ++i)
            mesh.maps[0].tv.push_back(UVVert(tv.Get(i, 0), 1.0f - tv.Get(i, 1), 0));
        } else {
          // Filler that keeps texture vertices one to one with positions. Without it the texture
          // faces made by addFace would point at another primitive's coordinates or past the end.
          for (size_t i = 0; i < pv.count; ++i) mesh.maps[0].tv.push_back(UVVert(0, 0, 0));
        }
      }
      // Corner indices (drawn order when the primitive has none).
      std::vector<uint32_t> idx;
      if (p.indices >= 0) {
        const View iv =
            Access(p.indices, 1,
                   {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                    TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                   pplace + "/indices");
        for (size_t i = 0; i < iv.count; ++i) {
          const uint32_t k = iv.Index(i);
          // Tested against this primitive's own count before base is added. Otherwise a bad index
          // could land on a vertex of a later primitive and go unnoticed.
          if (k >= pv.count)
            Fail(pplace + "/indices", "index " + std::to_string(k) + " at position " +
                                          std::to_string(i) +
                                          " is out of range (the primitive has " +
                                          std::to_string(pv.count) + " vertices)");
          idx.push_back(k);
        }
      } else {
        for (size_t i = 0; i < pv.count; ++i) idx.push_back(uint32_t(i));
      }
      // Adds one triangle by the primitive's own indices. The mesh's faces, faceMaterial and, with
      // a texture map, the texture faces must grow together, as later steps match them by
      // position. A skipped triangle therefore adds to none of them.
      auto addFace = [&](uint32_t a, uint32_t b, uint32_t c) {
        if (a == b || b == c || a == c) return;  // degenerate strip and fan joints
        Face f;
        f.setVerts(base + int(a), base + int(b), base + int(c));
        // Faces with normals from the file get no smoothing group, since their normals are
        // specified below. The others share group 1.
        f.smGroup = normals.empty() ? 1 : 0;
        mesh.faces.push_back(f);
        faceMaterial.push_back(p.material);
        if (anyUV) {
          TVFace t;
          t.setTVerts(tbase + int(a), tbase + int(b), tbase + int(c));
          mesh.maps[0].tf.push_back(t);
        }
      };
      if (mode == TINYGLTF_MODE_TRIANGLES) {
        if (idx.size() % 3) Fail(pplace, "the number of corners is not a multiple of 3");
        for (size_t i = 0; i + 2 < idx.size(); i += 3) addFace(idx[i], idx[i + 1], idx[i + 2]);
      } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        // Consecutive strip triangles alternate in winding, so the odd ones swap their first two
        // corners to face the same way. Corners 0 1 2 3 give (0, 1, 2) and (2, 1, 3).
        for (size_t i = 0; i + 2 < idx.size(); ++i)
          i % 2 ? addFace(idx[i + 1], idx[i], idx[i + 2]) : addFace(idx[i], idx[i + 1], idx[i + 2]);
      } else {
        // The triangles share the first corner: corners 0 1 2 3 give (0, 1, 2) and (0, 2, 3).
        for (size_t i = 1; i + 1 < idx.size(); ++i) addFace(idx[0], idx[i], idx[i + 1]);
      }
      // Normalized here, because the file's vectors may not have unit length.
      for (size_t i = 0; i < normals.size(); ++i)
        mesh.setSpecifiedNormal(base + int(i), Normalize(normals[i]));
    }
    std::string why;
    if (!mesh.checkIndices(&why)) Fail(place, why);
    faces_ += mesh.faces.size();
    // The renderer takes a multi-material as two-sided when any of its materials is: the faces
    // of double-sided materials go to an object of their own, on a child node, when the mesh
    // mixes them with single-sided ones.
    MeshParts parts;
    parts.front = obj;
    // Taken before Split moves faces out of mesh, so it covers both parts and matches what is
    // added to faces_.
    parts.faces = mesh.faces.size();
    // With one material imposed on the whole import, the file's double-sided flags have no effect
    // and no split is needed.
    if (!settings_.material) {
      std::vector<char> twoSided(mesh.faces.size(), 0);
      bool anyOne = false, anyTwo = false;
      for (size_t f = 0; f < faceMaterial.size(); ++f) {
        Mtl* m = MaterialAt(faceMaterial[f], place);
        // A face without a material gives null and counts as single-sided.
        twoSided[f] = m && (m->Requirements(-1) & MTLREQ_2SIDE);
        (twoSided[f] ? anyTwo : anyOne) = true;
      }
      if (anyOne && anyTwo) {
        // Kept by holder like the first object, since a material error below can still throw
        // before a node takes it.
        auto* both = holder.Keep(new TriObject());
        // A full copy, vertices and texture vertices included, so the faces moved over by Split
        // keep valid indices.
        both->mesh = mesh;
        parts.twoSided = both;
        parts.twoSidedName = NodeName(node) + " (double-sided)";
        std::vector<int> frontMaterial, bothMaterial;
        Split(mesh, both->mesh, twoSided, faceMaterial, frontMaterial, bothMaterial);
        parts.twoSidedMtl = PartMaterial(both->mesh, bothMaterial, gm, node, place);
        // mesh has just lost its double-sided faces, and PartMaterial pairs faces and materials by
        // position, so the shortened list has to replace the old one.
        faceMaterial = frontMaterial;
      }
    }
    parts.frontMtl = PartMaterial(mesh, faceMaterial, gm, node, place);
    // Stored once both materials are made, so a later node gets the same objects and materials
    // through AttachParts.
    meshes_[index] = parts;
    AttachParts(parts, node);
  }

  // What one glTF mesh becomes in the host. The pointers are shared by the nodes that show the
  // mesh; twoSided is null when no split was needed.
  struct MeshParts {
    Object* front = nullptr;
    Mtl* frontMtl = nullptr;
    Object* twoSided = nullptr;  // the faces of double-sided materials, when split off
    Mtl* twoSidedMtl = nullptr;
    std::string twoSidedName;
    size_t faces = 0;
  };

  // An empty string for a node whose name is null, which std::string could not be built from.
  static std::string NodeName(INode* node) {
    return node->GetName() ? std::string(node->GetName()) : std::string();
  }

  // Runs for each node that shows the mesh. The objects and materials are shared, but the child
  // for the double-sided part is made anew, because a node has a single place in the tree.
  void AttachParts(const MeshParts& parts, INode* node) {
    node->SetObjectRef(parts.front);
    if (parts.frontMtl) node->SetMtl(parts.frontMtl);
    if (parts.twoSided) {
      INode* child = NewNode(node, parts.twoSidedName, parts.twoSided);
      if (parts.twoSidedMtl) child->SetMtl(parts.twoSidedMtl);
    }
  }

  // Moves the faces marked in which from a to b (b starts as a copy of a), with their texture
  // faces and materials.
  static void Split(Mesh& a, Mesh& b, const std::vector<char>& which,
                    const std::vector<int>& material, std::vector<int>& aMaterial,
                    std::vector<int>& bMaterial) {
    std::vector<Face> af, bf;
    std::vector<TVFace> at, bt;
    // Both meshes have the same maps, as b is a copy, so testing a is enough.
    const bool uv = a.getNumMaps() > 0;
    // A face, its texture face and its material go to the same side, and order is kept within each
    // side, so the three lists still match by position. Faces 0 1 2 marked 0 1 0 leave 0 and 2 in
    // a and put 1 in b.
    for (size_t f = 0; f < which.size(); ++f) {
      (which[f] ? bf : af).push_back(a.faces[f]);
      (which[f] ? bMaterial : aMaterial).push_back(material[f]);
      if (uv) (which[f] ? bt : at).push_back(a.maps[0].tf[f]);
    }
    a.faces = std::move(af);
    b.faces = std::move(bf);
    if (uv) {
      a.maps[0].tf = std::move(at);
      b.maps[0].tf = std::move(bt);
    }
  }

  // One material, or a multi-material with a slot per material the faces use.
  Mtl* PartMaterial(Mesh& mesh, const std::vector<int>& faceMaterial, const tinygltf::Mesh& gm,
                    INode* node, const std::string& place) {
    // Comes first because it overrides the file's materials. The faces' material IDs are left
    // alone in this case.
    if (settings_.material) return settings_.material;
    std::vector<int> used;
    // Lists the distinct materials in the order the faces first use them; -1, for no material,
    // counts as one of them.
    for (int m : faceMaterial)
      if (std::find(used.begin(), used.end(), m) == used.end()) used.push_back(m);
    if (used.size() == 1) return MaterialAt(used[0], place);
    if (used.empty()) return nullptr;
    auto* multi = keep_.Keep(new MultiMtl());  // until a node takes it
    multi->SetName(gm.name.empty() ? NodeName(node) : gm.name);
    multi->SetNumSubMtls(int(used.size()));
    for (size_t k = 0; k < used.size(); ++k) {
      Mtl* sub = MaterialAt(used[k], place);
      // The null of a face without a material is replaced by a plain standard material, so that
      // its slot is filled while the other slots keep their numbers.
      multi->SetSubMtl(int(k), sub ? sub : new StdMtl());
    }
    // A face's ID is the place of its material in used: faces with materials 4, 2, 4 give used =
    // {4, 2} and IDs 0, 1, 0.
    for (size_t f = 0; f < mesh.faces.size(); ++f)
      mesh.faces[f].setMatID(
          int(std::find(used.begin(), used.end(), faceMaterial[f]) - used.begin()));
    return multi;
  }

  // The file's material i (null for -1: the renderer's default material).
  Mtl* MaterialAt(int i, const std::string& from) {
    if (i < 0) return nullptr;
    if (i >= int(model_.materials.size()))
      Fail(from, "names material " + std::to_string(i) + " of " +
                     std::to_string(model_.materials.size()));
    const tinygltf::Material& gm = model_.materials[size_t(i)];
    // A material the settings supply under this name wins over the file's. It is returned directly
    // and enters neither the cache nor the keeper.
    if (auto it = settings_.materials.find(gm.name); it != settings_.materials.end())
      return it->second;
    // One host material for each of the file's, shared by the faces and meshes that name it.
    if (auto it = materials_.find(i); it != materials_.end()) return it->second;
    const std::string place = "/materials/" + std::to_string(i);
    auto* s = new StdMtl();
    // Handed to the keeper at once, as the checks further down can throw while no node refers to
    // it yet.
    materials_[i] = keep_.Keep(s);
    s->SetName(gm.name.empty() ? "material " + std::to_string(i) : gm.name);
    const tinygltf::PbrMetallicRoughness& pbr = gm.pbrMetallicRoughness;
    const std::vector<double>& bc = pbr.baseColorFactor;
    // Missing or short factors fall back to glTF's defaults: white here and an alpha of 1 below.
    const Color base =
        bc.size() >= 3 ? Color(float(bc[0]), float(bc[1]), float(bc[2])) : Color(1, 1, 1);
    const float alpha = bc.size() == 4 ? float(bc[3]) : 1.0f;
    const float metal = std::fmin(1.0f, std::fmax(0.0f, float(pbr.metallicFactor)));
    const float rough = std::fmin(1.0f, std::fmax(0.0f, float(pbr.roughnessFactor)));
    // Base colour is the diffuse (and ambient) colour; metals shade with the Metal model, whose
    // highlight takes its colour from the diffuse colour; smoothness gives the highlight's
    // tightness and strength.
    s->diffuse = base;
    s->ambient = base;
    // The host's shading is one model or the other, so the metallic factor is cut at a half: 0.5
    // and above is metal.
    s->SetShading(metal >= 0.5f ? SHADE_METAL : SHADE_BLINN);
    s->specular = metal >= 0.5f ? base : Color(1, 1, 1);
    s->shininess = 1.0f - rough;
    // Roughness 0.4 gives a strength of 0.6 on a metal and 0.6 x 0.5 = 0.3 on anything else.
    s->shinStr = (1.0f - rough) * (metal >= 0.5f ? 1.0f : 0.5f);
    // Alpha counts in BLEND mode alone. In glTF an OPAQUE material ignores it, and a MASK material
    // is imported as fully opaque.
    s->opacity = gm.alphaMode == "BLEND" ? std::fmin(1.0f, std::fmax(0.0f, alpha)) : 1.0f;
    s->twoSided = gm.doubleSided;
    // Self-illumination from the brightest emissive channel, times the emissive strength.
    double strength = 1.0;
    if (auto it = gm.extensions.find("KHR_materials_emissive_strength");
        it != gm.extensions.end()) {
      const tinygltf::Value v = it->second.Get("emissiveStrength");
      if (v.IsNumber()) strength = v.GetNumberAsDouble();
      // Written as a negated test so that NaN, which fails every comparison, is refused along with
      // negative numbers.
      if (!v.IsNumber() || !(strength >= 0.0) || !std::isfinite(strength))
        Fail(place + "/extensions/KHR_materials_emissive_strength/emissiveStrength",
             "expected a number of 0 or more");
    }
    if (gm.emissiveFactor.size() == 3) {
      const double e =
          std::max({gm.emissiveFactor[0], gm.emissiveFactor[1], gm.emissiveFactor[2]}) * strength;
      // Self-illumination ends at 1: factors (0.2, 0.5, 0.1) with strength 4 give 0.5 x 4 = 2 and
      // are stored as 1.
      s->selfIllum = float(std::fmin(1.0, std::fmax(0.0, e)));
    }
    if (pbr.baseColorTexture.index >= 0)
      s->SetSubTexmap(ID_DI, TextureMap(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
                                        pbr.baseColorTexture.extensions,
                                        place + "/pbrMetallicRoughness/baseColorTexture"));
    // Has to follow the base colour and selfIllum above, as the choice of slot below reads both.
    if (gm.emissiveTexture.index >= 0) {
      BitmapTex* em = TextureMap(gm.emissiveTexture.index, gm.emissiveTexture.texCoord,
                                 gm.emissiveTexture.extensions, place + "/emissiveTexture");
      // The standard material glows in its diffuse colour. A surface that only emits (a black
      // base colour without a texture, like a label or a screen) shows the emissive texture as
      // that colour, fully self-illuminated; otherwise the texture's brightness sets how much
      // the surface glows.
      if (pbr.baseColorTexture.index < 0 && base.MaxComponent() < 0.02f && s->selfIllum > 0.0f) {
        const std::vector<double>& ef = gm.emissiveFactor;
        const Color glow =
            ef.size() == 3 ? Color(float(ef[0]), float(ef[1]), float(ef[2])) : Color(1, 1, 1);
        // Scales the glow so that its brightest channel is 1, since its strength is already in
        // selfIllum: (0.2, 0.4, 0.1) becomes (0.5, 1, 0.25). The small lower bound keeps a black
        // factor from dividing by zero.
        s->diffuse = s->ambient = glow * (1.0f / std::max(glow.MaxComponent(), 1e-6f));
        s->SetSubTexmap(ID_DI, em);
      } else {
        s->SetSubTexmap(ID_SI, em);
      }
    }
    if (gm.normalTexture.index >= 0) {
      // The host's bump slot reads brightness as height; a normal map there gives its relief
      // roughly, scaled by the map's scale.
      s->SetSubTexmap(ID_BU, TextureMap(gm.normalTexture.index, gm.normalTexture.texCoord,
                                        gm.normalTexture.extensions, place + "/normalTexture"));
      s->SetTexmapAmt(ID_BU, float(gm.normalTexture.scale) * 0.3f, 0);
    }
    return s;
  }

  // Makes a new map for each use of a texture, because the transform belongs to the place that
  // uses it and not to the texture. Callers pass an index of 0 or more.
  BitmapTex* TextureMap(int texture, int texCoord, const tinygltf::ExtensionMap& extensions,
                        const std::string& place) {
    if (texture >= int(model_.textures.size()))
      Fail(place, "names texture " + std::to_string(texture) + " of " +
                      std::to_string(model_.textures.size()));
    // KHR_texture_transform: uv' = offset + R(rotation) (scale x uv) in glTF's texture space,
    // whose v runs down; the host's v runs up (v = 1 - v'), so the offsets move.
    float ox = 0, oy = 0, rot = 0, sx = 1, sy = 1;
    if (auto it = extensions.find("KHR_texture_transform"); it != extensions.end()) {
      const tinygltf::Value& t = it->second;
      const std::string tplace = place + "/extensions/KHR_texture_transform";
      // Reads an optional pair of numbers. An absent key leaves the defaults set above, and a and
      // b are written only after both values have passed.
      auto pair = [&](const char* key, float& a, float& b) {
        const tinygltf::Value v = t.Get(key);
        if (v.Type() == tinygltf::NULL_TYPE) return;
        if (!v.IsArray() || v.ArrayLen() != 2 || !v.Get(0).IsNumber() || !v.Get(1).IsNumber() ||
            !std::isfinite(v.Get(0).GetNumberAsDouble()) ||
            !std::isfinite(v.Get(1).GetNumberAsDouble()))
          Fail(tplace + "/" + key, "expected two numbers");
        a = float(v.Get(0).GetNumberAsDouble());
        b = float(v.Get(1).GetNumberAsDouble());
      };
      pair("offset", ox, oy);
      pair("scale", sx, sy);
      const tinygltf::Value r = t.Get("rotation");
      if (r.Type() != tinygltf::NULL_TYPE) {
        if (!r.IsNumber() || !std::isfinite(r.GetNumberAsDouble()))
          Fail(tplace + "/rotation", "expected a number");
        rot = float(r.GetNumberAsDouble());
      }
      const tinygltf::Value tc = t.Get("texCoord");
      // The extension's own texCoord, if given, replaces the one from the texture reference, so it
      // has to be read before the test below.
      if (tc.IsInt()) texCoord = tc.Get<int>();
    }
    if (texCoord != 0)
      report_.warnings.push_back(path_ + ": " + place +
                                 ": only TEXCOORD_0 is imported; the texture uses it");
    const tinygltf::Texture& t = model_.textures[size_t(texture)];
    if (t.source < 0 || t.source >= int(model_.images.size()))
      Fail("/textures/" + std::to_string(texture), "names no image");
    const tinygltf::Image& img = model_.images[size_t(t.source)];
    auto* map = keep_.Keep(new BitmapTex());  // until a material takes it
    map->SetName(img.name.empty() ? "image " + std::to_string(t.source) : img.name);
    // An image with a uri of its own is read from that file. A data URI or a buffer view has no
    // such file, so its bytes are written out first.
    if (!img.uri.empty() && img.uri.rfind("data:", 0) != 0) {
      map->fileName = UriDecode(img.uri);
    } else {
      map->fileName = EmbeddedImageFile(t.source, img);
    }
    // Repeat and mirrored repeat both count as tiling. Without a valid sampler the map keeps its
    // own default.
    if (t.sampler >= 0 && t.sampler < int(model_.samplers.size()))
      map->tile = model_.samplers[size_t(t.sampler)].wrapS != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
    map->uv.uTiling = sx;
    map->uv.vTiling = sy;
    map->uv.angle = rot;
    // Putting v = 1 - v' on both sides of the transform leaves these constant terms. With no
    // transform they are 0 and 1 - 0 - 1 = 0. A scale of 2 alone gives a v offset of 1 - 0 - 2 =
    // -1, so the top of the image, host v = 1, maps to 2 - 1 = 1 and stays at the top.
    map->uv.uOffset = ox + std::sin(rot) * sy;
    map->uv.vOffset = 1.0f - oy - std::cos(rot) * sy;
    return map;
  }

  // Images inside the file go to files of their own (named by their contents) in this
  // process's private temporary directory, where the bitmap map reads them.
  std::string EmbeddedImageFile(int index, const tinygltf::Image& img) {
    const std::string place = "/images/" + std::to_string(index);
    // Buffer view images were passed over by KeepImageBytes and are fetched at their first use;
    // later textures with the same image find them in the map.
    if (img.bufferView >= 0 && !images_.bytes.count(index)) {
      const std::vector<unsigned char>& buf = ViewBuffer(img.bufferView, place + "/bufferView");
      const tinygltf::BufferView& bv = model_.bufferViews[size_t(img.bufferView)];
      images_.bytes[index].assign(buf.begin() + std::ptrdiff_t(bv.byteOffset),
                                  buf.begin() + std::ptrdiff_t(bv.byteOffset + bv.byteLength));
    }
    auto it = images_.bytes.find(index);
    if (it == images_.bytes.end() || it->second.empty()) {
      report_.warnings.push_back(path_ + ": " + place + ": the image has no data");
      // An empty name and a warning, rather than a failure: the import goes on without this image.
      return "";
    }
    std::string error;
    const std::string dir = PrivateTempDir(&error);
    if (dir.empty()) {
      report_.warnings.push_back(path_ + ": " + place + ": " + error);
      return "";
    }
    // Hashes the bytes in order, with the product wrapping at 64 bits. The same contents give the
    // same name, so an image used by several textures is written once.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : it->second) h = (h ^ c) * 1099511628211ull;
    char name[32];
    // Padded with zeros to 16 hex digits, which fit in the 32 bytes of name with the closing zero.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    const std::string ext = img.mimeType == "image/jpeg" ? ".jpg" : ".png";
    const fs::path file = fs::path(dir) / (std::string(name) + ext);
    std::error_code ec;
    // A file of this name already holds these contents and is not written again. After a failed
    // write the path is still returned, with the reason in the warnings.
    if (!fs::exists(file, ec) &&
        !WriteFileAtomic(file.string(), it->second.data(), it->second.size(), &error))
      report_.warnings.push_back(path_ + ": " + place + ": " + error);
    return file.string();
  }

  // Builds a camera from the vertical extent the file gives: half the height (ymag) for an
  // orthographic view, the angle yfov in radians for a perspective one. The index is known to be 0
  // or more, as AddNodes tests it.
  void AttachCamera(int index, INode* node, const std::string& from) {
    if (index >= int(model_.cameras.size()))
      Fail(from + "/camera", "names camera " + std::to_string(index) + " of " +
                                 std::to_string(model_.cameras.size()));
    const tinygltf::Camera& c = model_.cameras[size_t(index)];
    const std::string place = "/cameras/" + std::to_string(index);
    auto* cam = new GenCamera();
    node->SetObjectRef(cam);
    // The file gives the view up and down: across follows the image's shape, which the render
    // command knows once the command line has given the size (FitVerticalViews). Here it is
    // fitted to the camera's own shape, or the scene's.
    VerticalView v;
    v.camera = cam;
    // The fallback shape, replaced below when the camera states its own.
    double aspect = settings_.aspect;
    if (c.type == "orthographic") {
      const double xmag = std::fabs(c.orthographic.xmag), ymag = std::fabs(c.orthographic.ymag);
      // Negative magnifications have lost their sign above. The negated test also turns away NaN.
      if (!(xmag > 0 && ymag > 0 && std::isfinite(xmag) && std::isfinite(ymag)))
        Fail(place + "/orthographic", "expected xmag and ymag above 0");
      cam->isOrtho = 1;
      cam->tdist = 1.0f;
      v.ortho = true;
      v.extent = float(ymag);
      // The camera's own shape: xmag 4 and ymag 3 give 1.333.
      aspect = xmag / ymag;
    } else {
      const double yfov = c.perspective.yfov;
      if (!(yfov > 0 && yfov < 3.14159))
        Fail(place + "/perspective/yfov", "expected a field of view inside (0, pi)");
      const double ratio = c.perspective.aspectRatio;
      // 0 stands for a camera that gives no aspect ratio, which glTF allows. It keeps the fallback
      // shape.
      if (ratio != 0 && !(ratio > 0 && std::isfinite(ratio)))
        Fail(place + "/perspective/aspectRatio", "expected a number above 0");
      if (ratio > 0) aspect = ratio;
      v.extent = float(yfov);
      if (c.perspective.znear > 0) {
        cam->manualClip = 1;
        cam->hither = float(c.perspective.znear);
        // glTF allows a perspective camera without a far plane. A zfar that is missing, or not
        // beyond znear, becomes a very distant plane.
        cam->yon = c.perspective.zfar > c.perspective.znear ? float(c.perspective.zfar) : 1.0e30f;
      }
    }
    if (!(aspect > 1e-3 && aspect < 1e3))
      Fail(place, "the camera's width to height is outside 0.001..1000");
    FitVerticalView(v, float(aspect));
    report_.verticalViews.push_back(v);
    // The first camera is the view: its shape (an orthographic camera's xmag : ymag, a
    // perspective camera's aspectRatio) is the image's when the command line gives no size.
    if (report_.cameras.empty() && (v.ortho || c.perspective.aspectRatio > 0))
      report_.imageAspect = float(aspect);
    // Added after the empty() test above, which relies on the list not yet holding this camera.
    report_.cameras.push_back(node);
  }

  // Takes its index from extension data that AddNodes checked only for being a number, so unlike
  // meshes and cameras it has to refuse negative ones as well.
  void AttachLight(int index, INode* node, const std::string& from) {
    if (index < 0 || index >= int(model_.lights.size()))
      Fail(from + "/extensions/KHR_lights_punctual/light",
           "names light " + std::to_string(index) + " of " + std::to_string(model_.lights.size()));
    const tinygltf::Light& l = model_.lights[size_t(index)];
    // A type that is neither directional nor spot is treated as a point light.
    const int type = l.type == "directional" ? DIRECT_LGT : l.type == "spot" ? SPOT_LGT : OMNI_LGT;
    auto* light = new GenLight(type);
    node->SetObjectRef(light);
    if (l.color.size() == 3)
      light->color = Color(float(l.color[0]), float(l.color[1]), float(l.color[2]));
    // Candela (point, spot) fall off with the inverse square beyond one unit; lux (directional)
    // do not fall off.
    light->multiplier = float(l.intensity);
    if (type != DIRECT_LGT) {
      light->decay = DECAY_INVSQ;
      light->decayStart = 1.0f;
    }
    // glTF's range is optional, and without one the light gets no cut-off distance.
    if (l.range > 0) {
      light->useAtten = 1;
      light->attenStart = 0.0f;
      light->attenEnd = float(l.range);
    }
    if (type == SPOT_LGT) {
      // glTF measures a cone from its axis to its edge in radians, the host across the whole cone
      // in degrees, hence the factor 2. An outer angle of 0.7854 (pi / 4) gives 90 degrees.
      light->falloff = float(2.0 * l.spot.outerConeAngle) * kDegPerRad;
      light->hotspot = float(2.0 * l.spot.innerConeAngle) * kDegPerRad;
    }
    if (type == DIRECT_LGT) light->overshoot = 1;  // glTF's sun lights the whole scene
    light->castShadows = 1;
    light->shadowType = SHADOW_RAYTRACED;
    report_.lights.push_back(node);
  }

  std::string path_;
  // This and the report are references to the caller's objects, which have to outlive the
  // importer.
  const ImportSettings& settings_;
  ImportReport& report_;
  // Filled by the load. Afterwards it changes just where AttachMesh decodes compressed primitives.
  tinygltf::Model model_;
  EmbeddedImages images_;
  INode* group_ = nullptr;
  size_t faces_ = 0;  // triangles of the imported nodes' meshes
  // By mesh index. An entry is made once a mesh is complete, and later nodes reuse it.
  std::map<int, MeshParts> meshes_;
  // By material index. Materials supplied by the settings are not entered here.
  std::map<int, Mtl*> materials_;
  ObjectKeeper keep_;  // materials until the nodes take them
};

}  // namespace

// One importer for each call, because its model, caches and face count belong to a single file.
INode* ImportGltf(const std::string& path, INode* parent, const ImportSettings& settings,
                  ImportReport& report) {
  GltfImporter importer(path, settings, report);
  return importer.Import(parent);
}

}  // namespace veltra::app
