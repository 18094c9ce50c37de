// Chunk helpers over the host's chunked storage (storage.h): one value, one string or one array
// per chunk, records stored one chunk per field, and a reading loop over the chunks of the
// current level.
//
// The saved scene writes its records with them, and every built-in class stores its own fields
// with them in its Save and reads them back in its Load. Unknown chunks are skipped so that files
// written by later versions still load; a chunk whose payload has the wrong size is a damaged file
// and answers IO_ERROR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/storage.h"

namespace veltra::chunks {

// One plain value (an int, a float, a Point3, a Color, a Matrix3, ...) as the whole payload.
template <typename T>
void Put(ISave* s, USHORT id, const T& v) {
  s->BeginChunk(id);
  s->Write(&v, ULONG(sizeof(T)));
  s->EndChunk();
}

// A flag as a 32-bit integer (the size of a bool is not part of the file format).
inline void PutBool(ISave* s, USHORT id, bool v) { Put(s, id, int32_t(v ? 1 : 0)); }

inline void PutString(ISave* s, USHORT id, const std::string& v) {
  s->BeginChunk(id);
  s->WriteCString(v.c_str());
  s->EndChunk();
}

// An array of plain values; the count follows from the payload length.
template <typename T>
void PutArray(ISave* s, USHORT id, const std::vector<T>& v) {
  s->BeginChunk(id);
  if (!v.empty()) s->Write(v.data(), ULONG(v.size() * sizeof(T)));
  s->EndChunk();
}

// Reads the open chunk's payload into v; the payload must be exactly one value.
template <typename T>
IOResult Get(ILoad* l, T& v) {
  if (l->BytesLeftInChunk() != sizeof(T)) return IO_ERROR;
  return l->Read(&v, ULONG(sizeof(T)));
}

inline IOResult GetInt(ILoad* l, int& v) {
  int32_t x = 0;
  IOResult r = Get(l, x);
  if (r == IO_OK) v = int(x);
  return r;
}

inline IOResult GetBool(ILoad* l, bool& v) {
  int32_t x = 0;
  IOResult r = Get(l, x);
  if (r == IO_OK) v = x != 0;
  return r;
}

inline IOResult GetString(ILoad* l, std::string& v) { return l->ReadCString(v); }

// Reads the open chunk's payload as an array; the length must be a whole number of elements.
template <typename T>
IOResult GetArray(ILoad* l, std::vector<T>& v) {
  ULONG n = l->BytesLeftInChunk();
  if (n % sizeof(T) != 0) return IO_ERROR;
  v.resize(n / sizeof(T));
  return n ? l->Read(v.data(), n) : IO_OK;
}

// A field of a record stored one chunk per field: its chunk id, its kind and where it lives.
// Records list their fields once and save and load through the same table.
struct Field {
  enum class Kind { Int, Bool, Float, Color, Point3, UShort, String };
  USHORT id;
  Kind kind;
  void* at;
};
inline Field IntField(USHORT id, int& v) { return {id, Field::Kind::Int, &v}; }
inline Field BoolField(USHORT id, bool& v) { return {id, Field::Kind::Bool, &v}; }
inline Field FloatField(USHORT id, float& v) { return {id, Field::Kind::Float, &v}; }
inline Field ColorField(USHORT id, Color& v) { return {id, Field::Kind::Color, &v}; }
inline Field PointField(USHORT id, Point3& v) { return {id, Field::Kind::Point3, &v}; }
inline Field UShortField(USHORT id, uint16_t& v) { return {id, Field::Kind::UShort, &v}; }
inline Field StringField(USHORT id, std::string& v) { return {id, Field::Kind::String, &v}; }

void PutFields(ISave* s, const std::vector<Field>& fields);
// Reads the open chunk into the field with its id; chunks of other ids are left alone (IO_OK).
IOResult GetField(ILoad* l, USHORT id, const std::vector<Field>& fields);
// Reads every chunk of the current level into the fields; other chunks are skipped.
IOResult GetFields(ILoad* l, const std::vector<Field>& fields);

// Calls read(id) for every chunk of the current level, with that chunk open. Answers IO_OK at
// the end of the level, or the first error (from the reader or from read).
IOResult ForEach(ILoad* l, const std::function<IOResult(USHORT id)>& read);

}  // namespace veltra::chunks
