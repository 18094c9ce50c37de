// The editable triangle mesh object: the mesh itself, cloned and stored as chunks.
#include "host/chunks.h"
#include "host/node.h"
#include "mesh_builder.h"

using namespace veltra;

ReferenceTarget* TriObject::Clone() {
  auto* o = new TriObject();
  o->mesh = mesh;
  return o;
}

int TriObject::Save(ISave* isave) {
  SaveMesh(isave, mesh);
  return IO_OK;
}

int TriObject::Load(ILoad* iload) {
  mesh = Mesh();
  IOResult r = chunks::ForEach(iload, [&](USHORT id) { return LoadMeshChunk(iload, id, mesh); });
  if (r != IO_OK) return r;
  return ValidateLoadedMesh(mesh, "Editable Mesh");
}
