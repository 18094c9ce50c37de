// OBJ text on several threads, read into tinyobjloader's structures.
#pragma once

#include <tiny_obj_loader.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace veltra::app {

// Reads OBJ text as tinyobj::LoadObj does (no triangulation, no default vertex colours): the
// same vertices, normals, texture coordinates, objects, faces, materials and warnings, with the
// numbers converted the same way. The file is cut at line ends into one piece per thread; the
// pieces are read in parallel and joined in file order. Vertex colours, skin weights and tags are
// not read. Answers false, having called the material reader for nothing, when the text uses a
// statement or a form that is left to tinyobjloader: lines, points, skin weights, tags, a face
// with fewer than 3 corners or an index that is 0 or not a plain integer, a group statement
// without names, a lone carriage return or a NUL byte. threads 0: one per core; a piece is at
// least minPiece bytes long.
bool ParseObjText(const std::string& text, tinyobj::attrib_t& attrib,
                  std::vector<tinyobj::shape_t>& shapes,
                  std::vector<tinyobj::material_t>& materials, std::string& warning,
                  tinyobj::MaterialReader* mtlReader, unsigned threads = 0,
                  size_t minPiece = size_t(1) << 20);

// The pieces ParseObjText cuts text into: offsets of their starts, each just after a line end,
// the first 0.
std::vector<size_t> ObjPieces(const std::string& text, unsigned threads,
                              size_t minPiece = size_t(1) << 20);

// Runs work(0) .. work(n - 1), each on its own thread (0 on the calling one; a thread that cannot
// start leaves its piece to the calling thread). After all have ended, rethrows the exception of
// the first piece that threw one.
void ForEachPiece(size_t n, const std::function<void(size_t)>& work);

}  // namespace veltra::app
