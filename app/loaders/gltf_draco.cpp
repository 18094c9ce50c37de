/*
 * Turns Draco-compressed glTF primitives into plain float attributes and 32-bit triangle indices
 * inside a tinygltf model. The work falls on both sides of the load: GiveDracoIndicesAView edits
 * the raw bytes before tinygltf parses them, and DecodeDracoPrimitive works on the parsed model,
 * where it replaces the borrowed index view with real indices. Decoding appends to the model's
 * buffers, views and accessors, so indices into those vectors stay valid, while references to
 * their elements may not. Bytes that cannot be patched are left as they were; a failed decode
 * comes back as text for the caller to report.
 */
#include "loaders/gltf_draco.h"

#include <draco/compression/decode.h>
#include <draco/core/decoder_buffer.h>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace veltra::app {

namespace {

// Wraps one tightly packed array in its own buffer, view and accessor and returns the accessor's
// index. The three are linked by position, so each link is taken from the vector's size just
// before the push that fills that slot.
int AddAccessor(tinygltf::Model& model, std::vector<unsigned char>&& bytes, int componentType,
                int type, size_t count) {
  tinygltf::Buffer buffer;
  buffer.data = std::move(bytes);
  tinygltf::BufferView view;
  view.buffer = int(model.buffers.size());
  view.byteOffset = 0;
  view.byteLength = buffer.data.size();
  model.buffers.push_back(std::move(buffer));
  tinygltf::Accessor a;
  a.bufferView = int(model.bufferViews.size());
  model.bufferViews.push_back(view);
  a.componentType = componentType;
  a.type = type;
  a.count = count;
  model.accessors.push_back(a);
  return int(model.accessors.size()) - 1;
}

}  // namespace

// Attributes are repointed one at a time, so an error part way leaves earlier ones already
// replaced. The caller has to give up on the primitive after a non-empty answer.
std::string DecodeDracoPrimitive(tinygltf::Model& model, tinygltf::Primitive& p,
                                 const unsigned char* data, size_t size) {
  const tinygltf::Value& ext = p.extensions.at("KHR_draco_mesh_compression");
  const tinygltf::Value attributes = ext.Get("attributes");
  if (!attributes.IsObject()) return "expected an object of attributes";
  if (size > size_t(std::numeric_limits<int64_t>::max())) return "the compressed data is too large";
  draco::DecoderBuffer in;
  in.Init(reinterpret_cast<const char*>(data), size);
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&in);
  if (!decoded.ok())
    return std::string("the compressed mesh cannot be decoded: ") + decoded.status().error_msg();
  // The mesh still belongs to decoded, which has to stay alive until the faces have been copied at
  // the end.
  const draco::Mesh& mesh = *decoded.value();
  const size_t points = mesh.num_points();

  for (const std::string& name : attributes.Keys()) {
    const tinygltf::Value& id = attributes.Get(name);
    if (!id.IsInt() || id.Get<int>() < 0)
      return "attribute " + name + ": expected a Draco attribute id";
    auto it = p.attributes.find(name);
    if (it == p.attributes.end()) continue;  // only what the primitive names is used
    if (it->second < 0 || it->second >= int(model.accessors.size()))
      return "attribute " + name + ": names no accessor";
    // The accessor from the file supplies the element type (vector or scalar). Its component type
    // is not carried over, because the new accessor holds floats.
    const int type = model.accessors[size_t(it->second)].type;
    const int components = tinygltf::GetNumComponentsInType(uint32_t(type));
    const draco::PointAttribute* attr = mesh.GetAttributeByUniqueId(uint32_t(id.Get<int>()));
    if (!attr)
      return "attribute " + name + ": the compressed mesh has no attribute " +
             std::to_string(id.Get<int>());
    if (components < 1 || attr->num_components() != components)
      return "attribute " + name + ": the compressed attribute has " +
             std::to_string(attr->num_components()) + " components, the accessor " +
             std::to_string(components);
    // Tested by division, since the product for the vector's size below could wrap round. For 100
    // points of 3 components that product is 100 x 4 x 3 = 1200 bytes.
    if (points > std::numeric_limits<size_t>::max() / (sizeof(float) * size_t(components)))
      return "attribute " + name + ": too many points";
    std::vector<unsigned char> bytes(points * sizeof(float) * size_t(components));
    float value[4];
    for (size_t i = 0; i < points; ++i) {
      // Draco can let several points share one stored value, so the point index goes through the
      // attribute's map first. The output has one value per point, which lets the face corners
      // index every attribute alike.
      const draco::AttributeValueIndex v = attr->mapped_index(draco::PointIndex(uint32_t(i)));
      if (v.value() >= attr->size() || !attr->ConvertValue<float>(v, int8_t(components), value))
        return "attribute " + name + ": the compressed values cannot be read";
      std::memcpy(bytes.data() + i * sizeof(float) * size_t(components), value,
                  sizeof(float) * size_t(components));
    }
    it->second = AddAccessor(model, std::move(bytes), TINYGLTF_COMPONENT_TYPE_FLOAT, type, points);
  }

  const size_t faces = mesh.num_faces();
  // A face takes 12 bytes: 3 corners of 4 bytes. Two faces give 24 bytes and an accessor of 6
  // indices.
  if (faces > std::numeric_limits<size_t>::max() / 12) return "too many faces";
  std::vector<unsigned char> bytes(faces * 12);
  for (size_t f = 0; f < faces; ++f) {
    const draco::Mesh::Face& face = mesh.face(draco::FaceIndex(uint32_t(f)));
    for (int c = 0; c < 3; ++c) {
      const uint32_t k = face[size_t(c)].value();
      std::memcpy(bytes.data() + f * 12 + size_t(c) * 4, &k, 4);
    }
  }
  p.indices = AddAccessor(model, std::move(bytes), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                          TINYGLTF_TYPE_SCALAR, faces * 3);
  // The decoded faces are separate triangles, so a mode such as triangle strip from the file would
  // now misread the indices.
  p.mode = TINYGLTF_MODE_TRIANGLES;
  return std::string();
}

namespace {

// Answers whether the document changed.
bool PatchJson(nlohmann::json& doc) {
  // The contains tests come before the [] lookups because [] on a non-const object adds a missing
  // key, which would alter the document.
  if (!doc.is_object() || !doc.contains("meshes") || !doc["meshes"].is_array() ||
      !doc.contains("accessors") || !doc["accessors"].is_array())
    return false;
  nlohmann::json& accessors = doc["accessors"];
  bool changed = false;
  for (nlohmann::json& mesh : doc["meshes"]) {
    if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
      continue;
    for (nlohmann::json& p : mesh["primitives"]) {
      if (!p.is_object() || !p.contains("indices") || !p["indices"].is_number_unsigned()) continue;
      const nlohmann::json* ext = p.contains("extensions") && p["extensions"].is_object() &&
                                          p["extensions"].contains("KHR_draco_mesh_compression")
                                      ? &p["extensions"]["KHR_draco_mesh_compression"]
                                      : nullptr;
      if (!ext || !ext->is_object() || !ext->contains("bufferView") ||
          !(*ext)["bufferView"].is_number_unsigned())
        continue;
      const uint64_t i = p["indices"].get<uint64_t>();
      // An accessor that has a view keeps it. When two compressed primitives share an index
      // accessor, the second therefore finds it already filled in by the first.
      if (i >= accessors.size() || !accessors[i].is_object() || accessors[i].contains("bufferView"))
        continue;
      accessors[i]["bufferView"] = (*ext)["bufferView"];
      changed = true;
    }
  }
  return changed;
}

// The caller makes sure that 4 bytes exist at this offset. The copy avoids reading through a
// pointer that may not be aligned.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutU32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

}  // namespace

void GiveDracoIndicesAView(std::vector<unsigned char>& bytes, bool glb) {
  if (!glb) {
    nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // When nothing was changed the original bytes are kept, rather than a re-serialized copy of
    // the same document.
    if (doc.is_discarded() || !PatchJson(doc)) return;
    const std::string text = doc.dump();
    bytes.assign(text.begin(), text.end());
    return;
  }
  // 12 bytes of header, then the JSON chunk (length, type, text) and the rest.
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0 ||
      std::memcmp(bytes.data() + 16, "JSON", 4) != 0)
    return;
  const size_t length = U32(bytes, 12);
  // The size test above guarantees at least 20 bytes, so the subtraction cannot wrap.
  if (length > bytes.size() - 20) return;
  nlohmann::json doc = nlohmann::json::parse(
      bytes.begin() + 20, bytes.begin() + 20 + std::ptrdiff_t(length), nullptr, false);
  if (doc.is_discarded() || !PatchJson(doc)) return;
  // Chunks of a .glb are padded to a multiple of 4 bytes, the JSON one with spaces, and the stored
  // length includes the padding: 61 characters become 64.
  std::string text = doc.dump();
  while (text.size() % 4) text += ' ';
  std::vector<unsigned char> out(bytes.begin(), bytes.begin() + 20);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), bytes.begin() + 20 + std::ptrdiff_t(length), bytes.end());
  // Both length fields are 32 bits wide. The result is built in a separate vector, so giving up
  // here leaves the caller's bytes untouched.
  if (out.size() > std::numeric_limits<uint32_t>::max()) return;
  // Offset 8 holds the length of the whole file and offset 12 that of the JSON chunk. With 64
  // bytes of text and 1000 bytes after it they become 20 + 64 + 1000 = 1084 and 64.
  PutU32(out, 8, uint32_t(out.size()));
  PutU32(out, 12, uint32_t(text.size()));
  bytes = std::move(out);
}

}  // namespace veltra::app
