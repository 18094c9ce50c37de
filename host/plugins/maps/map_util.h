// Pieces the built-in maps share: the bump of a 2-D map from its brightness, and the storage of
// the map base data and of the texture coordinates.
#pragma once

#include <functional>

#include "host/builtin/maps.h"
#include "host/chunks.h"
#include "host/storage.h"

namespace veltra {

// The normal perturbation of a 2-D map whose brightness at (u, v) is mono(u, v): central
// differences over (du, dv) in the map's coordinates, turned back into the directions of the
// mesh's u and v in space (sc.DPdUVW), brighter meaning raised. Maps on environment
// coordinates have no surface directions and answer no perturbation.
Point3 BumpFromUV(ShadeContext& sc, const UVGen& uv, const Point3& at, float du, float dv,
                  const std::function<float(float, float)>& mono);

// The map base (name, G-buffer id) and the coordinates, each as one container chunk.
void SaveMapBase(ISave* s, MtlBase& m);
void SaveUVGen(ISave* s, const UVGen& uv);
// Reads a map's chunks: the two above and the map's own fields; other chunks are skipped.
IOResult LoadMap(ILoad* l, MtlBase& m, UVGen& uv, const std::vector<chunks::Field>& fields);

// Gives a clone copies of the original's sub-maps (the original's own where a map cannot be
// cloned).
void CloneSubMaps(MtlBase& from, MtlBase& to);

}  // namespace veltra
