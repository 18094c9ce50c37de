/*
 * Saves a scene by editing the JSON text it was loaded from instead of generating a new file, so
 * keys, order and fields this code doesn't handle survive. The text is parsed into a tree, current
 * values are read from the renderer and the nodes' materials, and a value is written only where it
 * differs from what the file says or, for an absent key, from the default. Materials that nodes
 * gained after loading are then added as new entries. The output text is assigned last, after each
 * step that can refuse the save.
 */
#include "loaders/vscene_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/builtin/materials.h"

namespace veltra::app {

namespace {

using nlohmann::ordered_json;

// The shortest number that reads back as the same float (0.1f is written 0.1).
ordered_json FloatNumber(double v) {
  // Narrow to float first: the search below looks for digits that give back this float, not the
  // wider double.
  const float f = float(v);
  // The JSON library prints infinities and NaN as null.
  if (!std::isfinite(f)) return ordered_json(v);
  char buf[40];
  // Nine significant digits always identify a float, so the last round needs no check. 0.1f stops
  // at six digits, while 16777216 needs eight, because six give 16777200 and seven give 16777220.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  const double d = std::strtod(buf, nullptr);
  // Whole values become JSON integers, so 2.0 is written 2. The 1e15 bound keeps the cast within
  // range of long long.
  if (d == std::floor(d) && std::fabs(d) < 1e15) return ordered_json(static_cast<long long>(d));
  return ordered_json(d);
}

ordered_json Rgb(const Color& c) { return {FloatNumber(c.r), FloatNumber(c.g), FloatNumber(c.b)}; }

// A value as the words a setting's text is made of (numbers as floats), so that 1 and 1.0, true
// and 1, "0 0 0" and [0, 0, 0] compare equal.
std::vector<std::string> Words(const ordered_json& v) {
  // One flat list of words for any kind of value; Same compares two such lists in order.
  std::vector<std::string> out;
  auto number = [](double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", double(float(d)));
    return std::string(buf);
  };
  if (v.is_boolean()) {
    out.push_back(v.get<bool>() ? "1" : "0");
  } else if (v.is_number()) {
    out.push_back(number(v.get<double>()));
  } else if (v.is_string()) {
    // Text is split at white space, and a word is normalised only if strtod consumes all of it:
    // "0.50" becomes 0.5, while "blinn" or "2x" stays as written.
    std::istringstream in(v.get<std::string>());
    for (std::string w; in >> w;) {
      char* end = nullptr;
      const double d = std::strtod(w.c_str(), &end);
      out.push_back(end && *end == 0 && end != w.c_str() ? number(d) : w);
    }
  } else if (v.is_array()) {
    // Nested arrays are flattened, so grouping doesn't count: [[1, 2], 3] equals [1, 2, 3].
    for (const ordered_json& item : v)
      for (std::string& w : Words(item)) out.push_back(std::move(w));
  } else {
    // Null and objects have no word form and are compared by their JSON text.
    out.push_back(v.dump());
  }
  return out;
}

bool Same(const ordered_json& a, const ordered_json& b) { return Words(a) == Words(b); }

// A setting's text (IParameterNames) as the JSON value the scene file takes for its type.
ordered_json SettingJson(const std::string& type, const std::string& text) {
  // Any text other than these four spellings gives false.
  if (type == "flag") return text == "1" || text == "true" || text == "on" || text == "yes";
  // Reads the leading integer and ignores what follows; text without one gives 0.
  if (type == "int" || type == "uint") return ordered_json(std::strtoll(text.c_str(), nullptr, 10));
  if (type == "float") return FloatNumber(std::strtod(text.c_str(), nullptr));
  if (type == "point3" || type == "color") {
    ordered_json a = ordered_json::array();
    // Commas count as spaces, so "1, 0.5 0" gives [1, 0.5, 0]. Reading stops at the first word
    // that is not a number, and the array holds what came before it.
    std::string t = text;
    for (char& c : t)
      if (c == ',') c = ' ';
    std::istringstream in(t);
    for (double d; in >> d;) a.push_back(FloatNumber(d));
    return a;
  }
  // Every other type is kept as a JSON string.
  return text;
}

// Puts value under key: in its place when the object has the key and the value changed, at the
// end when it does not have it and the value is not the default.
void Put(ordered_json& object, const std::string& key, const ordered_json& value,
         const ordered_json& defaultValue) {
  // A key already in the file stays even when its value returns to the default, since removing it
  // would drop something the user wrote. An equal value is left in its own spelling: a color given
  // as "0 0 0" isn't turned into an array while it is still black.
  auto it = object.find(key);
  if (it != object.end()) {
    if (!Same(*it, value)) *it = value;
  } else if (!Same(value, defaultValue)) {
    object[key] = value;
  }
}

// Settings by name: every setting the interface describes but its maps.
void PutSettings(ordered_json& object, IParameterNames& names) {
  for (const ParameterDescription& d : names.DescribeParameters()) {
    // Maps are objects named elsewhere in the file, not plain values; NewMaterialEntry writes them
    // for new materials.
    if (d.type == "map") continue;
    std::string text;
    // A setting that can't be read leaves the file's entry as it is.
    if (!names.GetParameter(d.name.c_str(), text)) continue;
    // Value and default go through the same conversion, so they compare by type and not by how
    // their text is spelled.
    Put(object, d.name, SettingJson(d.type, text), SettingJson(d.type, d.defaultValue));
  }
}

void PutStandard(ordered_json& o, StdMtl& m) {
  // A default-constructed settings object supplies the defaults that decide whether an absent key
  // is added.
  const StdMtlSettings defaults;
  static const char* const kShading[] = {"constant", "phong", "metal", "blinn"};
  // Any value other than the three tested is written as blinn; transparency below falls back to
  // filter in the same way.
  auto shading = [](int s) {
    return std::string(s == SHADE_CONST   ? kShading[0]
                       : s == SHADE_PHONG ? kShading[1]
                       : s == SHADE_METAL ? kShading[2]
                                          : kShading[3]);
  };
  auto transparency = [](int t) {
    return std::string(t == TRANSP_SUBTRACTIVE ? "subtractive"
                       : t == TRANSP_ADDITIVE  ? "additive"
                                               : "filter");
  };
  const StdMtlSettings& s = m;
  Put(o, "shading", shading(s.shading), shading(defaults.shading));
  Put(o, "ambient", Rgb(s.ambient), Rgb(defaults.ambient));
  Put(o, "diffuse", Rgb(s.diffuse), Rgb(defaults.diffuse));
  Put(o, "specular", Rgb(s.specular), Rgb(defaults.specular));
  Put(o, "filter", Rgb(s.filter), Rgb(defaults.filter));
  // Each row ties a JSON key to a member, so the loop reads the same field from the material and
  // from the defaults. A new float setting needs only a row here.
  const std::pair<const char*, float StdMtlSettings::*> floats[] = {
      {"shininess", &StdMtlSettings::shininess},
      {"shininessStrength", &StdMtlSettings::shinStr},
      {"selfIllumination", &StdMtlSettings::selfIllum},
      {"opacity", &StdMtlSettings::opacity},
      {"opacityFalloff", &StdMtlSettings::opacFalloff},
      {"ior", &StdMtlSettings::ior},
      {"wireSize", &StdMtlSettings::wireSize},
      {"softenLevel", &StdMtlSettings::softenLevel},
      {"bounce", &StdMtlSettings::bounce},
      {"staticFriction", &StdMtlSettings::staticFriction},
      {"slidingFriction", &StdMtlSettings::slidingFriction}};
  for (const auto& [key, field] : floats)
    Put(o, key, FloatNumber(s.*field), FloatNumber(defaults.*field));
  Put(o, "falloff", s.falloffOut ? "out" : "in", defaults.falloffOut ? "out" : "in");
  Put(o, "transparency", transparency(s.transparencyType), transparency(defaults.transparencyType));
  const std::pair<const char*, BOOL StdMtlSettings::*> flags[] = {
      {"wireUnits", &StdMtlSettings::wireUnits},
      {"wire", &StdMtlSettings::wire},
      {"twoSided", &StdMtlSettings::twoSided},
      {"faceMap", &StdMtlSettings::faceMap},
      {"soften", &StdMtlSettings::soften},
      {"lockAmbientDiffuseMaps", &StdMtlSettings::ambDiffTexLock}};
  // BOOL is an integer type; comparing with 0 makes the file hold true or false instead of a
  // number.
  for (const auto& [key, field] : flags) Put(o, key, s.*field != 0, defaults.*field != 0);
}

// The scene's materials by name, sub-materials included (the first of a name wins).
void CollectMaterials(Mtl* m, std::map<std::string, Mtl*>& byName) {
  if (!m) return;
  // A name already taken ends the walk here, so a material shared by several nodes or parents is
  // expanded once.
  if (!byName.emplace(m->GetName(), m).second) return;
  for (int i = 0; i < m->NumSubMtls(); ++i) CollectMaterials(m->GetSubMtl(i), byName);
}

// A material that took another's place on nodes (a conversion) as a new named material: its
// settings by name, its maps by the names of "maps". False when it cannot be written so.
bool NewMaterialEntry(Mtl* m, const ordered_json& maps, ordered_json& def, std::string& why) {
  // On failure the entry may be half filled; the caller then discards it and reports why.
  def = ordered_json::object();
  if (auto* s = dynamic_cast<StdMtl*>(m)) {
    def["type"] = "standard";
    PutStandard(def, *s);
    // A standard material is accepted only without maps: one occupied slot refuses it.
    for (int i = 0; i < s->NumSubTexmaps(); ++i)
      if (s->GetSubTexmap(i)) {
        why = "its maps";
        return false;
      }
  } else {
    CStr cls;
    m->GetClassName(cls);
    auto* names = static_cast<IParameterNames*>(m->GetInterface(I_PARAMETER_NAMES));
    // The generic form holds named settings only, so a material that doesn't offer them, or that
    // has sub-materials, can't be expressed.
    if (!names || m->NumSubMtls() > 0) {
      why = "a " + std::string(cls) + " material";
      return false;
    }
    def["type"] = std::string(cls) == "Veltra" ? std::string("veltra") : std::string(cls);
    PutSettings(def, *names);
    // PutSettings skipped the maps, so a second pass adds them by name. An empty name means that
    // no map is set.
    for (const ParameterDescription& d : names->DescribeParameters()) {
      if (d.type != "map") continue;
      std::string map;
      if (!names->GetParameter(d.name.c_str(), map) || map.empty()) continue;
      // Only the map's name is written, so "maps" must already define it or the saved file would
      // point at nothing.
      if (!maps.is_object() || !maps.contains(map)) {
        why = "its map \"" + map + "\", which \"maps\" does not name";
        return false;
      }
      def[d.name] = map;
    }
  }
  if (m->GetGBufID() != 0) def["gbufferId"] = m->GetGBufID();
  return true;
}

// Nodes whose material is not the one the file gave them: the node's "material" names the new
// one, which is added to "materials". A node the file does not name, or a material that cannot
// be written, refuses the save (it would be lost without a word).
bool PlaceNewMaterials(ordered_json& root, Scene& scene, const std::vector<Mtl*>& loaded,
                       const std::string& file, std::string* error) {
  std::map<std::string, ordered_json*> byName;
  std::function<void(ordered_json&)> visit = [&](ordered_json& list) {
    if (!list.is_array()) return;
    for (ordered_json& n : list) {
      if (!n.is_object()) continue;
      // Nodes are found by name only; one without a string name can't be matched to a scene node
      // later.
      if (n.contains("name") && n["name"].is_string()) byName[n["name"].get<std::string>()] = &n;
      if (n.contains("children")) visit(n["children"]);
    }
  };
  if (root.contains("nodes")) visit(root["nodes"]);
  for (INode* node : scene.AllNodes()) {
    Mtl* m = node->GetMtl();
    // Compared by pointer, not by name: a loaded material edited in place still counts as the
    // file's own, while a replacement object is new even under a familiar name.
    if (!m || std::find(loaded.begin(), loaded.end(), m) != loaded.end()) continue;
    const std::string nodeName = node->GetName();
    auto fail = [&](const std::string& why) {
      if (error)
        *error = "cannot write " + file + ": node \"" + nodeName + "\" carries material \"" +
                 m->GetName() + "\" (" + why + "), which the scene file cannot hold; save as .vsb";
      return false;
    };
    auto it = byName.find(nodeName);
    if (it == byName.end()) return fail("the file names no such node");
    if (m->GetName().empty()) return fail("it has no name");
    ordered_json& materials = root["materials"];
    if (!materials.is_object()) materials = ordered_json::object();
    // When several nodes share a new material, the first adds its definition and the others only
    // get the reference.
    if (!materials.contains(m->GetName())) {
      ordered_json def;
      std::string why;
      // Without a "maps" section a null is passed, which makes any material that uses a map fail.
      if (!NewMaterialEntry(m, root.value("maps", ordered_json()), def, why)) return fail(why);
      materials[m->GetName()] = def;
    }
    (*it->second)["material"] = m->GetName();
  }
  return true;
}

}  // namespace

// Returns false with the reason in error, if given, when the original isn't a JSON object or a new
// material can't be stored; text is then untouched. loadedMaterials must hold the materials that
// came from the file, since any other one found on a node is treated as new.
bool RewriteNativeScene(const std::string& original, const std::string& file, Renderer& renderer,
                        Scene& scene, const std::vector<Mtl*>& loadedMaterials, std::string& text,
                        std::string* error) {
  // The last argument turns exceptions off, so malformed text yields a discarded value, tested
  // next.
  ordered_json root = ordered_json::parse(original, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    if (error) *error = file + ": the scene file is no longer a JSON object";
    return false;
  }

  if (auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES))) {
    // Indexing creates the key when it is missing. It becomes an object to collect changed
    // settings and is erased below if it stays empty, so a default renderer adds no section.
    ordered_json& r = root["renderer"];
    if (!r.is_object()) r = ordered_json::object();
    PutSettings(r, *names);
    if (r.empty()) root.erase("renderer");
  }

  auto materials = root.find("materials");
  if (materials != root.end() && materials->is_object()) {
    std::map<std::string, Mtl*> byName;
    for (INode* n : scene.AllNodes()) CollectMaterials(n->GetMtl(), byName);
    for (auto& [key, def] : materials->items()) {
      // Entries that aren't objects with a type in text are left as written.
      if (!def.is_object() || !def.contains("type") || !def["type"].is_string()) continue;
      // The name the scene knows may come from the entry's own "name" field, which takes
      // precedence over its key.
      const std::string name =
          def.contains("name") && def["name"].is_string() ? def["name"].get<std::string>() : key;
      auto it = byName.find(name);
      if (it == byName.end()) continue;  // used by no node: as written
      Mtl* m = it->second;
      const std::string type = def["type"];
      if (type == "standard") {
        // The cast guards against a material of another class now using this name; the standard
        // settings are then left alone.
        if (auto* s = dynamic_cast<StdMtl*>(m)) PutStandard(def, *s);
      } else if (type != "multi") {
        if (auto* names = static_cast<IParameterNames*>(m->GetInterface(I_PARAMETER_NAMES)))
          PutSettings(def, *names);
      }
      // Done for every type, including "multi", whose entry gets nothing else here. An absent key
      // is added only for a nonzero ID.
      Put(def, "gbufferId", m->GetGBufID(), 0);
    }
  }
  // Must come before text is assigned: a refusal may leave the tree partly changed, but that tree
  // is then simply dropped.
  if (!PlaceNewMaterials(root, scene, loadedMaterials, file, error)) return false;
  text = root.dump(2) + "\n";
  return true;
}

}  // namespace veltra::app
