// glTF primitives compressed with KHR_draco_mesh_compression, decoded through the Draco library.
#pragma once

#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace veltra::app {

// Decodes the compressed bytes of primitive p (data, size: its checked buffer view) into new
// buffers, buffer views and accessors of the model (float attributes, 32-bit indices) and points
// the primitive's attributes and indices at them. Answers an empty string, or what is wrong.
std::string DecodeDracoPrimitive(tinygltf::Model& model, tinygltf::Primitive& p,
                                 const unsigned char* data, size_t size);

// The loader wants every index accessor to have a buffer view, which the index accessors of
// compressed primitives lack: they are given the compressed data's view (which the decoding
// then replaces) in the file's JSON, as the bytes of a .gltf file or a .glb container. Bytes
// that do not parse are left for the loader to refuse.
void GiveDracoIndicesAView(std::vector<unsigned char>& bytes, bool glb);

}  // namespace veltra::app
