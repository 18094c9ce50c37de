/*
 * Turns JSON text into values and reads them through typed, range-checked calls that throw
 * SceneError naming the file and the place. ParseJson checks nesting, parses the text and rewrites
 * the library's exceptions. JsonValue then points at one node of the parsed document without
 * owning it, so that document must outlive each value made from it, and it extends its path on the
 * way down. JsonObject reads named fields and remembers which keys were asked for, so Done must
 * come after the last read.
 */
#include "loaders/json_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace veltra::app {

namespace {

// A JSON-pointer token: "~" and "/" escaped.
std::string PointerToken(const std::string& key) {
  std::string out;
  for (char c : key) {
    // Works on one input character at a time, so an added "~" is not escaped again: "a/b~c"
    // becomes "a~1b~0c".
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, const char* sep) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

}  // namespace

std::string NumberText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

JsonValue::JsonValue(const nlohmann::json& j, std::shared_ptr<const std::string> file,
                     std::string path)
    : j_(&j), file_(std::move(file)), path_(std::move(path)) {}

std::string JsonValue::Place() const { return *file_ + ": " + Path(); }

void JsonValue::Fail(const std::string& what) const { throw SceneError(Place() + ": " + what); }

std::string JsonValue::Describe() const {
  switch (j_->type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array of " + std::to_string(j_->size());
    case nlohmann::json::value_t::string: {
      std::string s = j_->get<std::string>();
      // Longer strings are cut to 37 bytes plus three dots, 40 in total, so a huge value cannot
      // swamp the message.
      if (s.size() > 40) s = s.substr(0, 37) + "...";
      return "a string (\"" + s + "\")";
    }
    case nlohmann::json::value_t::boolean:
      return j_->get<bool>() ? "true" : "false";
    default:
      return "a number (" + NumberText(j_->get<double>()) + ")";
  }
}

// Does not return, because Fail throws. The readers rely on this: they go on after a failed check
// without a return, and Choice ends on this call.
void JsonValue::Expected(const std::string& what) const {
  Fail("expected " + what + ", found " + Describe());
}

double JsonValue::Number() const {
  if (!j_->is_number()) Expected("a number");
  const double d = j_->get<double>();
  if (!std::isfinite(d)) Expected("a finite number");
  return d;
}

float JsonValue::Float(double lo, double hi) const {
  const double d = Number();
  // Both bounds are inclusive and are tested on the double, before narrowing. With bounds inside a
  // float's range the cast cannot overflow.
  if (d < lo || d > hi) {
    if (hi >= 3.0e38) Expected("a number of at least " + NumberText(lo));
    if (lo <= -3.0e38) Expected("a number of at most " + NumberText(hi));
    Expected("a number in " + NumberText(lo) + ".." + NumberText(hi));
  }
  return float(d);
}

int JsonValue::Int(long long lo, long long hi) const {
  // Words the limits for the messages below: 0 and 7 give " in 0..7", 1 and 2147483647 give " of
  // at least 1", and limits that span a whole 32-bit int add nothing.
  const std::string range = lo <= -2147483648LL && hi >= 2147483647LL ? std::string()
                            : hi >= 2147483647LL
                                ? " of at least " + std::to_string(lo)
                                : " in " + std::to_string(lo) + ".." + std::to_string(hi);
  if (!j_->is_number()) Expected("a whole number" + range);
  const double d = j_->get<double>();
  // The value is judged by size, not spelling, so 3.0 and 1e3 pass and 2.5 fails. Infinity equals
  // its own floor, hence the separate finite test.
  if (!std::isfinite(d) || d != std::floor(d)) Expected("a whole number" + range);
  // Must come before the cast, since converting a double that an int cannot hold is undefined. The
  // caller's limits therefore have to lie within int.
  if (d < double(lo) || d > double(hi)) Expected("a whole number" + range);
  return int(d);
}

bool JsonValue::Bool() const {
  if (!j_->is_boolean()) Expected("true or false");
  return j_->get<bool>();
}

std::string JsonValue::String() const {
  if (!j_->is_string()) Expected("a string");
  return j_->get<std::string>();
}

std::string JsonValue::Choice(const std::vector<std::string>& words) const {
  const std::string what = "one of " + Join(words, ", ");
  if (!j_->is_string()) Expected(what);
  const std::string s = j_->get<std::string>();
  // The match is exact, including case.
  for (const std::string& w : words)
    if (w == s) return s;
  Expected(what);
}

std::vector<float> JsonValue::Numbers(size_t n) const {
  const std::string what = "an array of " + std::to_string(n) + " numbers";
  // The length is checked first because At indexes without a bounds check.
  if (!j_->is_array() || j_->size() != n) Expected(what);
  std::vector<float> out;
  for (size_t i = 0; i < n; ++i) out.push_back(At(i).Float());
  return out;
}

Point3 JsonValue::Vec3() const {
  const std::vector<float> v = Numbers(3);
  return Point3(v[0], v[1], v[2]);
}

Color JsonValue::Rgb(bool unbounded) const {
  // Even unbounded channels stop at 3.0e38, just under the largest float, so they still fit the
  // narrowing in Float.
  const double lo = unbounded ? -3.0e38 : 0.0, hi = unbounded ? 3.0e38 : 1.0;
  // A single number means grey: 0.5 gives (0.5, 0.5, 0.5).
  if (j_->is_number()) {
    const float g = Float(lo, hi);
    return Color(g, g, g);
  }
  if (!j_->is_array() || j_->size() != 3)
    Expected(unbounded ? "a colour [r, g, b]" : "a colour [r, g, b] with channels in 0..1");
  return Color(At(0).Float(lo, hi), At(1).Float(lo, hi), At(2).Float(lo, hi));
}

size_t JsonValue::Size() const {
  if (!j_->is_array()) Expected("an array");
  return j_->size();
}

JsonValue JsonValue::At(size_t i) const {
  // The index must be below the array's size; nothing here tests it. Item 2 of "/a" gets the path
  // "/a/2".
  return JsonValue((*j_)[i], file_, path_ + "/" + std::to_string(i));
}

std::vector<JsonValue> JsonValue::Items() const {
  std::vector<JsonValue> out;
  // Size runs before the first At, so a value that is not an array throws here, while an empty
  // array gives an empty list.
  for (size_t i = 0; i < Size(); ++i) out.push_back(At(i));
  return out;
}

JsonValue JsonValue::Child(const std::string& key) const {
  return JsonValue(j_->at(key), file_, path_ + "/" + PointerToken(key));
}

// ---------------------------------------------------------------------------------------------

JsonObject::JsonObject(const JsonValue& value, const std::string& what) : value_(value) {
  // Refusing other types here lets Has, Keys and Done treat the value as an object.
  if (!value.IsObject()) value.Expected(what);
}

std::optional<JsonValue> JsonObject::Get(const std::string& key) {
  // Recorded even when the field is absent, so Done can list it among the expected names. Has
  // records nothing: a key tested only with Has still counts as unknown.
  known_.insert(key);
  if (!Has(key)) return std::nullopt;
  return value_.Child(key);
}

JsonValue JsonObject::Require(const std::string& key) {
  std::optional<JsonValue> v = Get(key);
  // Reported at the object itself, as a missing field has no place of its own. Fail throws, so the
  // optional holds a value below.
  if (!v) value_.Fail("missing field \"" + key + "\"");
  return *v;
}

bool JsonObject::Has(const std::string& key) const { return value_.Raw().contains(key); }

std::vector<std::string> JsonObject::Keys() const {
  std::vector<std::string> out;
  for (auto it = value_.Raw().begin(); it != value_.Raw().end(); ++it) out.push_back(it.key());
  return out;
}

// The default is returned as given, without a check against lo and hi. A field set to null counts
// as present and fails as a wrong type; the typed readers that follow do the same.
float JsonObject::Float(const std::string& key, float def, double lo, double hi) {
  auto v = Get(key);
  return v ? v->Float(lo, hi) : def;
}

int JsonObject::Int(const std::string& key, int def, long long lo, long long hi) {
  auto v = Get(key);
  return v ? v->Int(lo, hi) : def;
}

bool JsonObject::Bool(const std::string& key, bool def) {
  auto v = Get(key);
  return v ? v->Bool() : def;
}

std::string JsonObject::String(const std::string& key, const std::string& def) {
  auto v = Get(key);
  return v ? v->String() : def;
}

std::string JsonObject::Choice(const std::string& key, const std::string& def,
                               const std::vector<std::string>& words) {
  auto v = Get(key);
  return v ? v->Choice(words) : def;
}

Point3 JsonObject::Vec3(const std::string& key, const Point3& def) {
  auto v = Get(key);
  return v ? v->Vec3() : def;
}

Color JsonObject::Rgb(const std::string& key, const Color& def, bool unbounded) {
  auto v = Get(key);
  return v ? v->Rgb(unbounded) : def;
}

// Throws at the first key that was never passed to Get, with the path of that key.
void JsonObject::Done() const {
  for (const std::string& key : Keys()) {
    if (known_.count(key)) continue;
    std::vector<std::string> known(known_.begin(), known_.end());
    value_.Child(key).Fail("unknown field \"" + key + "\" (expected one of: " + Join(known, ", ") +
                           ")");
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

// "<file>:<line>:<column>" of the byte at offset `at` (1-based line and column).
std::string TextPlace(const std::string& text, size_t at, const std::string& file) {
  at = std::min(at, text.size());
  size_t line = 1, col = 1;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return file + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// Refuses arrays and objects nested deeper than kMaxJsonDepth before the text is parsed: the
// readers of the values walk them recursively.
void CheckNesting(const std::string& text, const std::string& file) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string. Brackets inside strings are
      // not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth equal to kMaxJsonDepth is still accepted; the error points at the first bracket
      // beyond it.
      if (++depth > kMaxJsonDepth)
        throw SceneError(TextPlace(text, i, file) + ": arrays and objects nest more than " +
                         std::to_string(kMaxJsonDepth) + " levels deep");
    } else if (c == ']' || c == '}') {
      // Stray or mismatched closers are not reported here, since the parser rejects them
      // afterwards.
      --depth;
    }
  }
}

// The offset of a number's text ("1e309") that stands as a whole token in text, else npos.
size_t FindNumberToken(const std::string& text, const std::string& token) {
  auto numeric = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
           c == '+' || c == '-';
  };
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
    const size_t end = at + token.size();
    // Both neighbours must be non-numeric. Looking for 1e309 in "[21e309, 1e309]" passes over the
    // match at offset 2, which follows a "2", and returns 9.
    if ((at == 0 || !numeric(text[at - 1])) && (end >= text.size() || !numeric(text[end])))
      return at;
  }
  return std::string::npos;
}

}  // namespace

// The nesting check has to run first, so that text nested too deeply never reaches the parser.
nlohmann::json ParseJson(const std::string& text, const std::string& file) {
  CheckNesting(text, file);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 3, column 5:
    // syntax error while parsing object key - ..."; keep what follows the position.
    std::string why = e.what();
    const size_t colon = why.find(": ", why.find("parse error"));
    // Without a position in the message the whole text is kept. The library counts bytes from 1,
    // so one is subtracted below, and 0 is kept as 0 because subtracting would wrap round.
    if (colon != std::string::npos) why = why.substr(colon + 2);
    // Line and column of the byte where parsing stopped.
    throw SceneError(TextPlace(text, e.byte == 0 ? 0 : size_t(e.byte - 1), file) +
                     ": malformed JSON: " + why);
  } catch (const nlohmann::json::out_of_range& e) {
    // A number beyond a double's range: "[json.exception.out_of_range.406] number overflow
    // parsing '1e309'".
    std::string why = e.what();
    const size_t q = why.find('\'');
    // Passes npos on when there is no opening quote. The error then names just the file and leaves
    // out the number.
    const size_t q2 = q == std::string::npos ? q : why.find('\'', q + 1);
    std::string place = file;
    std::string token;
    if (q2 != std::string::npos) {
      token = why.substr(q + 1, q2 - q - 1);
      if (const size_t at = FindNumberToken(text, token); at != std::string::npos)
        place = TextPlace(text, at, file);
    }
    throw SceneError(place + ": the number " + (token.empty() ? std::string() : token + " ") +
                     "is beyond the range of a double (about 1.8e308)");
  } catch (const nlohmann::json::exception& e) {
    // The base class is caught last; placed earlier, it would take the two more specific cases
    // above.
    throw SceneError(file + ": malformed JSON: " + e.what());
  }
}

}  // namespace veltra::app
