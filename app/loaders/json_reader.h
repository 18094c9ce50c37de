// Reading a JSON scene file with errors that name the file, the JSON path of the value and what
// was expected ("scene.vscene: /nodes/2/object/radius: expected a number, found a string
// ("big")").
//
// JsonValue is one value and its place; JsonObject reads the fields of an object and, at Done(),
// refuses every field that nothing asked for, listing the fields that are known there. The
// readers throw SceneError.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/geom.h"
#include "loaders/scene_error.h"

namespace veltra::app {

class JsonValue {
 public:
  JsonValue(const nlohmann::json& j, std::shared_ptr<const std::string> file,
            std::string path = "");

  const nlohmann::json& Raw() const { return *j_; }
  // The JSON pointer of the value ("/nodes/2"; "/" for the document).
  std::string Path() const { return path_.empty() ? "/" : path_; }
  // "<file>: <path>".
  std::string Place() const;
  const std::string& File() const { return *file_; }
  [[noreturn]] void Fail(const std::string& what) const;

  bool IsNull() const { return j_->is_null(); }
  bool IsObject() const { return j_->is_object(); }
  bool IsArray() const { return j_->is_array(); }
  bool IsString() const { return j_->is_string(); }
  bool IsNumber() const { return j_->is_number(); }
  bool IsBool() const { return j_->is_boolean(); }

  double Number() const;
  // A number in lo..hi (inclusive).
  float Float(double lo = -3.0e38, double hi = 3.0e38) const;
  // A whole number in lo..hi.
  int Int(long long lo = -2147483647LL - 1, long long hi = 2147483647LL) const;
  bool Bool() const;
  std::string String() const;
  // One of the given words; the message lists them.
  std::string Choice(const std::vector<std::string>& words) const;
  // [x, y, z]
  Point3 Vec3() const;
  // [r, g, b], channels 0..1 unless unbounded (a single number is a grey).
  Color Rgb(bool unbounded = false) const;
  // Exactly n numbers.
  std::vector<float> Numbers(size_t n) const;

  size_t Size() const;           // array length
  JsonValue At(size_t i) const;  // array item
  std::vector<JsonValue> Items() const;
  JsonValue Child(const std::string& key) const;  // object member (must exist)

  // "a string ("x")", "a number (3)", "an array", ...
  std::string Describe() const;
  [[noreturn]] void Expected(const std::string& what) const;

 private:
  const nlohmann::json* j_;
  std::shared_ptr<const std::string> file_;
  std::string path_;
};

class JsonObject {
 public:
  // value must be an object ("expected an object" otherwise); what names it in that message.
  explicit JsonObject(const JsonValue& value, const std::string& what = "an object");

  const JsonValue& Value() const { return value_; }
  // The field when present; the key becomes known either way.
  std::optional<JsonValue> Get(const std::string& key);
  JsonValue Require(const std::string& key);
  bool Has(const std::string& key) const;
  // Marks a key as known without reading it.
  void Allow(const std::string& key) { known_.insert(key); }
  // Every key present, in the file's (sorted) order.
  std::vector<std::string> Keys() const;

  float Float(const std::string& key, float def, double lo = -3.0e38, double hi = 3.0e38);
  int Int(const std::string& key, int def, long long lo = -2147483647LL - 1,
          long long hi = 2147483647LL);
  bool Bool(const std::string& key, bool def);
  std::string String(const std::string& key, const std::string& def);
  std::string Choice(const std::string& key, const std::string& def,
                     const std::vector<std::string>& words);
  Point3 Vec3(const std::string& key, const Point3& def);
  Color Rgb(const std::string& key, const Color& def, bool unbounded = false);

  // Refuses the first field nothing asked for.
  void Done() const;

 private:
  JsonValue value_;
  std::set<std::string> known_;
};

// The deepest arrays and objects of a JSON file may nest.
constexpr int kMaxJsonDepth = 512;

// Parses JSON text; a syntax error, a number beyond a double's range and nesting deeper than
// kMaxJsonDepth name the file, the line and the column.
nlohmann::json ParseJson(const std::string& text, const std::string& file);

// Formats a float the way values are written back ("%.9g").
std::string NumberText(double v);

}  // namespace veltra::app
