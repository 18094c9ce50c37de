/*
 * Moves one renderer settings struct between memory, chunked storage, dialog copies and text,
 * driven by a single table of rows that hold each field's kind, byte offset and size. Saving walks
 * the stored rows sorted by chunk. Loading copies raw bytes into the fields, applies fixed-up
 * rules, then checks what was read and either keeps the set or restores a snapshot. Access by name
 * finds a row, parses into a local variable and copies it in only after its checks pass. The
 * loader and the by-name setter share one range test, so both accept the same numbers.
 */
#include "params/renderer_parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace veltra {

namespace {

// Chunk 276 is accepted by Load and its four bytes are discarded.
constexpr int DISCARDED_CHUNK = 276;
// Chunk 293 (renderMethod) resets depth of field and the camera unless it holds "None".
constexpr int RENDER_METHOD_CHUNK = 293;

const char* TypeName(ParameterKind k) {
  switch (k) {
    case ParameterKind::FLAG:
      return "flag";
    case ParameterKind::INT:
      return "int";
    case ParameterKind::UINT:
      return "uint";
    case ParameterKind::FLOAT:
      return "float";
    case ParameterKind::TEXT260:
    case ParameterKind::TEXT256:
      return "string";
    case ParameterKind::POINT3:
      return "point3";
  }
  return "";
}

// Expands one list entry into a table row. The initialiser is positional, so its order must match
// the members of ParameterInfo. The default is not carried into the row; it lives only in the
// struct's field initialiser.
#define VELTRA_PARAMETER_ROW(kind, name, def, lo, hi, step, chunk, stored, panel, label) \
  ParameterInfo{#name,                                                                   \
                ParameterKind::kind,                                                     \
                TypeName(ParameterKind::kind),                                           \
                lo,                                                                      \
                hi,                                                                      \
                step,                                                                    \
                chunk,                                                                   \
                stored,                                                                  \
                panel,                                                                   \
                label,                                                                   \
                offsetof(RendererParameters, name),                                      \
                sizeof(RendererParameters::name)},

// Built on first use and never changed afterwards, so row addresses stay valid for the whole run.
// SaveOrder and FindParameter hand out such pointers, and LoadParameters compares them.
const std::vector<ParameterInfo>& Table() {
  static const std::vector<ParameterInfo> table = {
      VELTRA_RENDERER_PARAMETERS(VELTRA_PARAMETER_ROW)};
  return table;
}

// The stored rows in Save order: ascending chunk ids, rows of one chunk in declaration order.
const std::vector<const ParameterInfo*>& SaveOrder() {
  static const std::vector<const ParameterInfo*> order = [] {
    std::vector<const ParameterInfo*> v;
    for (const ParameterInfo& row : Table())
      if (row.chunk != 0 && row.stored) v.push_back(&row);
    // The sort must be stable: chunk 287 is one record of 4 + 260 + 256 bytes, and LoadParameters
    // reads its three fields back in declaration order.
    std::stable_sort(v.begin(), v.end(), [](const ParameterInfo* a, const ParameterInfo* b) {
      return a->chunk < b->chunk;
    });
    return v;
  }();
  return order;
}

// Gives the raw bytes of a field. Callers copy through memcpy with a variable of the type that
// row.kind implies, so kind and field type must agree.
char* FieldOf(RendererParameters& p, const ParameterInfo& row) {
  return reinterpret_cast<char*>(&p) + row.offset;
}
const char* FieldOf(const RendererParameters& p, const ParameterInfo& row) {
  return reinterpret_cast<const char*>(&p) + row.offset;
}

// A row such as regionFrom, with minimum 1 and maximum 0, is unbounded; the reversed pair is the
// marker.
bool HasRange(const ParameterInfo& row) { return row.minValue <= row.maxValue; }

std::string FloatText(float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string RangeText(const ParameterInfo& row) {
  if (row.kind == ParameterKind::FLAG || !HasRange(row)) return "";
  // The plain bounds 1..8 would wrongly offer 7, which InRange refuses.
  if (std::strcmp(row.name, "cameraType") == 0) return "1..6, 8";
  return FloatText(float(row.minValue)) + ".." + FloatText(float(row.maxValue));
}

std::string ValueText(const RendererParameters& p, const ParameterInfo& row) {
  const char* f = FieldOf(p, row);
  switch (row.kind) {
    case ParameterKind::FLAG:
    case ParameterKind::INT: {
      int v;
      std::memcpy(&v, f, sizeof v);
      return std::to_string(v);
    }
    case ParameterKind::UINT: {
      uint32_t v;
      std::memcpy(&v, f, sizeof v);
      return std::to_string(v);
    }
    case ParameterKind::FLOAT: {
      float v;
      std::memcpy(&v, f, sizeof v);
      return FloatText(v);
    }
    case ParameterKind::TEXT260:
    case ParameterKind::TEXT256:
      // The length is capped at the buffer size because LoadedValueProblem calls this before it
      // knows whether a loaded text has a terminator.
      return std::string(f, strnlen(f, row.size));
    case ParameterKind::POINT3: {
      Point3 v;
      std::memcpy(&v, f, sizeof v);
      return FloatText(v.x) + "," + FloatText(v.y) + "," + FloatText(v.z);
    }
  }
  return "";
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Succeeds only when the whole trimmed text is one finite number: "1.5x" leaves characters over,
// "1e40" overflows a float, and "inf" parses but fails the finite test.
bool ParseFloat(const std::string& text, float& out) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars does not take a leading plus sign, so it is skipped here to let "+5" through.
  if (b != e && *b == '+') ++b;
  auto res = std::from_chars(b, e, out);
  return res.ec == std::errc() && res.ptr == e && b != e && std::isfinite(out);
}

// Works for int and uint32_t alike. A number too large for T comes back as an error code instead
// of wrapping, and text such as "12.5" fails because parsing stops at the point.
template <typename T>
bool ParseInteger(const std::string& text, T& out) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  auto res = std::from_chars(b, e, out);
  return res.ec == std::errc() && res.ptr == e && b != e;
}

bool ParseFlag(const std::string& text, int& out) {
  std::string t = Trim(text);
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "1" || t == "true" || t == "on" || t == "yes")
    out = 1;
  else if (t == "0" || t == "false" || t == "off" || t == "no")
    out = 0;
  else
    return false;
  return true;
}

// Lets a setter branch record its message and return false in one statement.
bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Builds, for example, "fov: 80 is outside the range 90..180", quoting the value as the caller
// typed it.
std::string OutsideRange(const ParameterInfo& row, const std::string& value) {
  return std::string(row.name) + ": " + value + " is outside the range " + RangeText(row);
}

// The range of the editing control, for a number of the row's kind (the one test that both the
// by-name setter and the chunk loader apply). The camera type 7 is internal and never taken.
bool InRange(const ParameterInfo& row, double v) {
  // Must come before the comparisons: NaN is neither below the minimum nor above the maximum, so
  // it would pass them. It also covers float rows without a range.
  if (row.kind == ParameterKind::FLOAT && !std::isfinite(v)) return false;
  if (!HasRange(row)) return true;
  if (row.kind == ParameterKind::FLOAT) {
    // Both sides are compared as floats. The float 0.01 is about 0.0099999998 as a double, so
    // against the double 0.01 the default aperture would fall below its own minimum.
    const float f = float(v);
    if (f < float(row.minValue) || f > float(row.maxValue)) return false;
  } else if (v < row.minValue || v > row.maxValue) {
    return false;
  }
  // The table's range 1..8 includes 7, so that one value needs its own test; 8 still passes.
  return !(std::strcmp(row.name, "cameraType") == 0 && v == double(Parallel));
}

// Why the value a file gave the row cannot be taken; empty when it can. The words are those of
// the by-name setter.
std::string LoadedValueProblem(const RendererParameters& p, const ParameterInfo& row) {
  const char* f = FieldOf(p, row);
  const std::string text = ValueText(p, row);
  switch (row.kind) {
    case ParameterKind::FLAG: {
      int v;
      std::memcpy(&v, f, sizeof v);
      return v == 0 || v == 1 ? "" : text + " is not a flag (0 or 1)";
    }
    case ParameterKind::INT: {
      int v;
      std::memcpy(&v, f, sizeof v);
      return InRange(row, v) ? "" : text + " is outside the range " + RangeText(row);
    }
    // Each 32-bit pattern is a valid unsigned value, so there is nothing to refuse.
    case ParameterKind::UINT:
      return "";
    case ParameterKind::FLOAT: {
      float v;
      std::memcpy(&v, f, sizeof v);
      if (!std::isfinite(v)) return text + " is not a number";
      return InRange(row, v) ? "" : text + " is outside the range " + RangeText(row);
    }
    case ParameterKind::TEXT260:
    case ParameterKind::TEXT256:
      return strnlen(f, row.size) < row.size
                 ? ""
                 : "the text does not end within its " + std::to_string(row.size) + " bytes";
    case ParameterKind::POINT3: {
      Point3 v;
      std::memcpy(&v, f, sizeof v);
      return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)
                 ? ""
                 : text + " is not three numbers";
    }
  }
  return "";
}

}  // namespace

const std::vector<ParameterInfo>& ParameterTable() { return Table(); }

const ParameterInfo* FindParameter(const std::string& name) {
  for (const ParameterInfo& row : Table())
    if (name == row.name) return &row;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Chunk storage

int SaveParameters(const RendererParameters& p, ISave* isave) {
  const auto& order = SaveOrder();
  // The inner loop does the advancing. It always writes at least one row, since the chunk id was
  // taken from row i, and stops at the next id, so rows sharing an id land in one chunk.
  for (size_t i = 0; i < order.size();) {
    const int chunk = order[i]->chunk;
    isave->BeginChunk(USHORT(chunk));
    for (; i < order.size() && order[i]->chunk == chunk; ++i)
      isave->Write(FieldOf(p, *order[i]), ULONG(order[i]->size));
    isave->EndChunk();
  }
  return IO_OK;
}

int LoadParameters(RendererParameters& p, ILoad* iload) {
  // Full copy for the refusal path below; a failed read returns without using it.
  const RendererParameters before = p;
  std::vector<char> read(Table().size(), 0);  // the rows a chunk of the file gave a value
  IOResult opened;
  while ((opened = iload->OpenChunk()) == IO_OK) {
    const int id = iload->CurChunkID();
    // Stays IO_OK for an id that matches no row, so such a chunk is opened, closed and passed
    // over.
    IOResult res = IO_OK;
    if (id == DISCARDED_CHUNK) {
      uint8_t discard[4];
      res = iload->Read(discard, sizeof discard);
    } else {
      // Every row of the chunk in declaration order (287 holds three), each by its fixed length.
      for (size_t i = 0; i < Table().size(); ++i) {
        const ParameterInfo& row = Table()[i];
        if (row.chunk != id) continue;
        // Large enough for the biggest field, the 260-byte text. Reading here first keeps a field
        // untouched when its own read fails.
        uint8_t buf[260];
        res = iload->Read(buf, ULONG(row.size));
        if (res != IO_OK) break;
        std::memcpy(FieldOf(p, row), buf, row.size);
        read[i] = 1;
      }
      // Overrides camera and depth of field read so far, which works because Save writes 290 and
      // 292 before 293. Camera 3 with method 6 ends as camera 1, while camera 3 with method 5 is
      // kept.
      if (res == IO_OK && id == RENDER_METHOD_CHUNK && p.renderMethod != RENDER_METHOD_NONE) {
        p.depthOfField = 0;
        p.cameraType = Standard;
      }
    }
    // Closes the chunk before the result is tested, so a failed read does not leave it open.
    iload->CloseChunk();
    if (res != IO_OK) return res;
  }
  // A damaged chunk header is a failed read too.
  if (opened != IO_END) return opened;

  p.adaptiveSupersampling = 1;
  // Derived from the camera and depth of field, whatever the file held: a fisheye camera gives 5,
  // and a standard one without depth of field gives 6.
  p.renderMethod = (p.cameraType == Standard && p.depthOfField == 0) ? RENDER_METHOD_SCANLINE
                                                                     : RENDER_METHOD_NONE;

  // Values from a file get the ranges of the editing controls, as values set by name do. The
  // rules above already replaced renderMethod (and, unless it is "None", the camera and depth of
  // field); a minimum weight outside 0..1 becomes 0.03 as on the panels' accept. Anything else
  // out of range refuses the whole load: the set stays as it was and the chunk is named.
  const ParameterInfo* method = FindParameter("renderMethod");
  const ParameterInfo* weight = FindParameter("minimumWeight");
  for (size_t i = 0; i < Table().size(); ++i) {
    const ParameterInfo& row = Table()[i];
    // Rows the file did not supply are not checked, so a value already in the set cannot cause a
    // refusal. The pointer comparison works because FindParameter returns addresses within the
    // same table.
    if (!read[i] || &row == method) continue;
    // A finite weight is repaired, so 1.5 becomes 0.03. NaN or infinity goes on to the general
    // check and refuses the load.
    if (&row == weight && std::isfinite(p.minimumWeight)) {
      p.minimumWeight = AcceptedMinimumWeight(p.minimumWeight);
      continue;
    }
    const std::string problem = LoadedValueProblem(p, row);
    if (problem.empty()) continue;
    // Undoes the derived values as well as those read, since the rules above have already run.
    p = before;
    return iload->Refuse("chunk " + std::to_string(row.chunk) + " (" + row.name + "): " + problem);
  }
  return IO_OK;
}

// ---------------------------------------------------------------------------------------------
// Accept path of the panels

float AcceptedMinimumWeight(float w) { return (w < 0.0f || w > 1.0f) ? 0.03f : w; }

// Copies row by row instead of assigning the struct, so fields outside the table, such as the
// memory statistics, keep the target's values too.
void AcceptParameters(RendererParameters& target, const RendererParameters& edited) {
  for (const ParameterInfo& row : Table())
    if (row.panel) std::memcpy(FieldOf(target, row), FieldOf(edited, row), row.size);
  target.minimumWeight = AcceptedMinimumWeight(target.minimumWeight);
}

// ---------------------------------------------------------------------------------------------
// By name

bool GetParameterByName(const RendererParameters& p, const std::string& name, std::string& value) {
  const ParameterInfo* row = FindParameter(name);
  if (!row) return false;
  value = ValueText(p, *row);
  return true;
}

bool SetParameterByName(RendererParameters& p, const std::string& name, const std::string& value,
                        std::string& error) {
  const ParameterInfo* row = FindParameter(name);
  if (!row) {
    error = "unknown renderer parameter '" + name + "'; valid names:";
    for (const ParameterInfo& r : Table()) error += std::string(" ") + r.name;
    return false;
  }
  char* f = FieldOf(p, *row);
  // Common start of the parse errors, giving for example "fov: 'abc' is not an integer".
  const std::string bad = std::string(row->name) + ": '" + value + "' is not ";
  switch (row->kind) {
    case ParameterKind::FLAG: {
      int v;
      // No range test follows, because ParseFlag can only yield 0 or 1.
      if (!ParseFlag(value, v)) return Fail(error, bad + "a flag (0 or 1)");
      std::memcpy(f, &v, sizeof v);
      return true;
    }
    case ParameterKind::INT: {
      int v;
      if (!ParseInteger(value, v)) return Fail(error, bad + "an integer");
      if (!InRange(*row, v)) return Fail(error, OutsideRange(*row, value));
      std::memcpy(f, &v, sizeof v);
      return true;
    }
    case ParameterKind::UINT: {
      uint32_t v;
      if (Trim(value).rfind('-', 0) == 0 || !ParseInteger(value, v))
        return Fail(error, bad + "an unsigned integer");
      std::memcpy(f, &v, sizeof v);
      return true;
    }
    case ParameterKind::FLOAT: {
      float v;
      if (!ParseFloat(value, v)) return Fail(error, bad + "a number");
      if (!InRange(*row, v)) return Fail(error, OutsideRange(*row, value));
      std::memcpy(f, &v, sizeof v);
      return true;
    }
    case ParameterKind::TEXT260:
    case ParameterKind::TEXT256: {
      // One byte is kept for the terminator, so a 260-byte buffer takes at most 259 characters.
      if (value.size() >= row->size)
        return Fail(error, std::string(row->name) + ": longer than " +
                               std::to_string(row->size - 1) + " characters");
      // Clears the whole buffer, since Save writes its full length; otherwise the tail of a longer
      // earlier text would end up in the file.
      std::memset(f, 0, row->size);
      std::memcpy(f, value.data(), value.size());
      return true;
    }
    case ParameterKind::POINT3: {
      Point3 v;
      // Only the first two commas split the text. In "1,2,3,4" the last part is "3,4", which
      // ParseFloat rejects.
      size_t a = value.find(','), b = a == std::string::npos ? a : value.find(',', a + 1);
      if (b == std::string::npos || !ParseFloat(value.substr(0, a), v.x) ||
          !ParseFloat(value.substr(a + 1, b - a - 1), v.y) || !ParseFloat(value.substr(b + 1), v.z))
        return Fail(error, bad + "three numbers x,y,z");
      // Reached only when all three parts parsed, so a bad third number does not leave a
      // half-changed point.
      std::memcpy(f, &v, sizeof v);
      return true;
    }
  }
  return false;
}

std::vector<ParameterDescription> DescribeParameters() {
  // The table holds no defaults, so they are read as text from a freshly constructed set.
  const RendererParameters defaults;
  std::vector<ParameterDescription> out;
  for (const ParameterInfo& row : Table())
    out.push_back({row.name, row.type, ValueText(defaults, row), RangeText(row), row.label});
  return out;
}

// The namespace qualifier is required: an unqualified call would find this member again and
// recurse without end.
std::vector<ParameterDescription> ParameterNames::DescribeParameters() {
  return veltra::DescribeParameters();
}

bool ParameterNames::GetParameter(const char* name, std::string& value) {
  return name && GetParameterByName(*params, name, value);
}

// A null name becomes an empty one, which matches no row and so yields the list of valid names; a
// null value is handled as empty text.
bool ParameterNames::SetParameter(const char* name, const char* value, std::string& error) {
  return SetParameterByName(*params, name ? name : "", value ? value : "", error);
}

}  // namespace veltra
