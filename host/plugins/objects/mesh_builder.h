// Building blocks of the built-in objects' meshes: a quad grid with its texture grid, the torus
// (also the tube of a renderable circle), vertex welding, and the chunk storage of a mesh.
//
// Grids are oriented so that a face's normal is dP/du x dP/dv; each primitive chooses its u and v
// directions so that this points out of the solid. Triangles that collapse because two corners
// share a vertex (the poles of a sphere, the centre of a cap) are left out.
#pragma once

#include <functional>
#include <initializer_list>

#include "host/mesh.h"
#include "host/storage.h"

namespace veltra {

// Appends the faces of an nu x nv quad grid: corner (i, j) is mesh vertex vert(i, j) and texture
// vertex tvert(i, j) of channel 0 (which must exist). Each quad becomes the triangles
// (i,j)-(i+1,j)-(i+1,j+1) and (i,j)-(i+1,j+1)-(i,j+1).
void AddGrid(Mesh& m, int nu, int nv, const std::function<int(int, int)>& vert,
             const std::function<int(int, int)>& tvert, DWORD smGroup, int matID);

// Appends an (nu + 1) x (nv + 1) grid of texture vertices (i / nu, j / nv) to channel 0 and
// answers the index of the first; vertex (i, j) is first + j * (nu + 1) + i.
int AddTexGrid(Mesh& m, int nu, int nv);

// A torus in the xy plane around the origin: ring radius R, tube radius r, segs around z, sides
// around the tube. Replaces the mesh's contents.
void BuildTorusMesh(Mesh& m, float R, float r, int segs, int sides, bool smooth);

// Chunk storage of a whole mesh (vertices, faces, texture channels, specified normals) as
// chunks of the current level, and the reader of one such chunk (answers IO_OK for chunks that
// are not mesh chunks, leaving them alone).
void SaveMesh(ISave* isave, const Mesh& m);
IOResult LoadMeshChunk(ILoad* iload, USHORT id, Mesh& m);
// After loading: every index inside its array; otherwise IO_ERROR with a debug line naming what
// is wrong.
IOResult ValidateLoadedMesh(const Mesh& m, const char* what);

// Storage of a primitive's parameters: the smoothing switch, then its float parameters and its
// int parameters, each in the order given (chunks 0x0010, 0x0100 + k and 0x0200 + k).
void SavePrimitiveParams(ISave* s, int smooth, std::initializer_list<float> fs,
                         std::initializer_list<int> is);
IOResult LoadPrimitiveParams(ILoad* l, int& smooth, std::initializer_list<float*> fs,
                             std::initializer_list<int*> is);

// Clamps a subdivision count from a scene file or a panel into lo..hi.
inline int ClampCount(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace veltra
