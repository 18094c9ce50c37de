// glTF primitives compressed with KHR_draco_mesh_compression, decoded through the Draco library.
#pragma once

#include <tiny_gltf.h>

#include <string>

namespace veltra::app {

// Decodes the compressed bytes of primitive p (data, size: its checked buffer view) into new
// buffers, buffer views and accessors of the model (float attributes, 32-bit indices) and points
// the primitive's attributes and indices at them. Answers an empty string, or what is wrong.
std::string DecodeDracoPrimitive(tinygltf::Model& model, tinygltf::Primitive& p, const unsigned char* data, size_t size);

}  // namespace veltra::app
