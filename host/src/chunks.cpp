/*
 * Saves and loads records as tagged chunks, driven by a table whose entries pair a chunk id and a
 * kind with an untyped pointer to a variable. PutFields stores the entries under their ids in
 * table order; GetFields walks the chunks in the stream and lets GetField fill the variable whose
 * id matches. Loading goes by id, so chunk order does not matter.
 */
#include "host/chunks.h"

namespace veltra::chunks {

// The chunk is closed even when read fails, so opens and closes stay paired, and the read error
// then wins over a close error.
IOResult ForEach(ILoad* l, const std::function<IOResult(USHORT id)>& read) {
  IOResult res;
  while ((res = l->OpenChunk()) == IO_OK) {
    IOResult r = read(l->CurChunkID());
    IOResult c = l->CloseChunk();
    if (r != IO_OK) return r;
    if (c != IO_OK) return c;
  }
  // IO_END from OpenChunk is the normal way out of the loop, so it is turned into success.
  return res == IO_END ? IO_OK : res;
}

IOResult GetFields(ILoad* l, const std::vector<Field>& fields) {
  return ForEach(l, [&](USHORT id) { return GetField(l, id, fields); });
}

void PutFields(ISave* s, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    switch (f.kind) {
      case Field::Kind::Int:
        // The cast fixes the stored type at 32 bits, whatever the width of int.
        Put(s, f.id, int32_t(*static_cast<int*>(f.at)));
        break;
      case Field::Kind::Bool:
        PutBool(s, f.id, *static_cast<bool*>(f.at));
        break;
      case Field::Kind::Float:
        Put(s, f.id, *static_cast<float*>(f.at));
        break;
      case Field::Kind::Color:
        Put(s, f.id, *static_cast<Color*>(f.at));
        break;
      case Field::Kind::Point3:
        Put(s, f.id, *static_cast<Point3*>(f.at));
        break;
      case Field::Kind::UShort:
        Put(s, f.id, *static_cast<uint16_t*>(f.at));
        break;
      case Field::Kind::String:
        PutString(s, f.id, *static_cast<std::string*>(f.at));
        break;
    }
  }
}

IOResult GetField(ILoad* l, USHORT id, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    if (f.id != id) continue;
    switch (f.kind) {
      case Field::Kind::Int:
        return GetInt(l, *static_cast<int*>(f.at));
      case Field::Kind::Bool:
        return GetBool(l, *static_cast<bool*>(f.at));
      case Field::Kind::Float:
        return Get(l, *static_cast<float*>(f.at));
      case Field::Kind::Color:
        return Get(l, *static_cast<Color*>(f.at));
      case Field::Kind::Point3:
        return Get(l, *static_cast<Point3*>(f.at));
      case Field::Kind::UShort:
        return Get(l, *static_cast<uint16_t*>(f.at));
      case Field::Kind::String:
        return GetString(l, *static_cast<std::string*>(f.at));
    }
  }
  // An id that is not in the table counts as success, so ForEach closes that chunk and goes on.
  return IO_OK;
}

}  // namespace veltra::chunks
