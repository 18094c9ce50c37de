/*
 * Reads, writes and describes the material's settings as text under fixed names. A list built once
 * joins the parameter table, the option bits and the map slots, and gives each name a kind plus
 * the index or bit it addresses. The public methods walk or search that list and switch on the
 * kind to pick the material's accessor. Writing parses and checks the text before calling a
 * setter, so a refused value leaves the material as it was and explains itself in the error text.
 * Animatable values are read and written at time 0.
 */
#include "params/parameter_names.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "params/raytrace_mtl.h"
#include "resources/string_table.h"

namespace veltra::material {

namespace {

// Decides which accessor a setting goes through and whether its index or its bit counts. A new
// kind needs a case in all three public methods.
enum class Kind {
  Param,
  Flag,
  DimReflection,
  MtlId,
  Shading,
  TranspType,
  SlotMap,
  SlotAmount,
  SlotOn
};

// One named setting: what it addresses (a parameter index, an option bit or a slot).
struct Setting {
  std::string name;
  Kind kind;
  int index = 0;  // parameter index or slot
  ULONG bit = 0;  // option bit
  // For display only. Lookup goes by name, so labels may repeat, as they do for a slot's map and
  // its on switch.
  std::string label;
};

// The position is the shading value stored in the material, so the order is fixed.
constexpr const char* kShadingNames[NUM_SHADINGS] = {"Constant", "Phong", "Metal", "Blinn"};
// Indexed by the transparency type: 0, 1, 2.
constexpr const char* kTranspNames[3] = {"Subtractive", "Additive", "Filter"};

// Built on the first call and never changed afterwards, so pointers into it stay valid. The order
// of insertion is the order in which names are described and listed in errors.
const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = [] {
    std::vector<Setting> s;
    for (int i = 0; i < NUM_PARAMS; ++i)
      s.push_back({GetParamInfo(i).key, Kind::Param, i, 0, RaytraceMtl::ParamName(i)});
    struct FlagName {
      const char* name;
      ULONG bit;
      const char* label;
    };
    // The two transparency bits are absent because transparencyType covers them as one choice; the
    // rollup bits are absent because they only record panel state.
    static constexpr FlagName kFlags[] = {
        {"falloffOut", MTL_FALLOFF_OUT, "Out"},
        {"wire", MTL_WIRE, "Wire"},
        {"twoSided", MTL_2SIDE, "2-Sided"},
        {"softenSwitch", MTL_SOFTEN, "Soften"},
        {"wireUnits", MTL_WIRE_UNITS, "Units"},
        {"lockAmbientDiffuse", MTL_LOCK_AD, "Lock Ambient and Diffuse"},
        {"lockDiffuseSpecular", MTL_LOCK_DS, "Lock Diffuse and Specular"},
        {"lockAmbientDiffuseMaps", MTL_LOCK_ADTEX, "Lock Ambient and Diffuse Maps"},
        {"faceMap", MTL_FACE_MAP, "Face Map"},
        {"superSample", MTL_SUPERSAMPLE, "SuperSample"},
    };
    for (const FlagName& f : kFlags) s.push_back({f.name, Kind::Flag, 0, f.bit, f.label});
    s.push_back({"dimReflection", Kind::DimReflection, 0, 0, "Apply"});
    s.push_back({"reflectRefractMaterialId", Kind::MtlId, 0, 0, "Reflect/Refract Material ID"});
    s.push_back({"shading", Kind::Shading, 0, 0, "Shading"});
    s.push_back({"transparencyType", Kind::TranspType, 0, 0, "Type"});
    // A slot whose key is "x" yields "xMap", "xMapAmount" and "xMapOn", all with the slot number
    // as index.
    for (int k = 0; k < NUM_MAP_SLOTS; ++k) {
      const SlotInfo& slot = GetSlotInfo(k);
      std::string key = slot.key;
      s.push_back({key + "Map", Kind::SlotMap, k, 0, slot.name});
      s.push_back({key + "MapAmount", Kind::SlotAmount, k, 0,
                   std::string(slot.name) + GetString(IDS_AMOUNT_SUFFIX)});
      s.push_back({key + "MapOn", Kind::SlotOn, k, 0, slot.name});
    }
    return s;
  }();
  return settings;
}

// The match is exact, including case. A null or unknown name gives null.
const Setting* FindSetting(const char* name) {
  if (!name) return nullptr;
  for (const Setting& s : Settings())
    if (s.name == name) return &s;
  return nullptr;
}

// %g keeps six significant digits: 0.3f reads as 0.3, and 1234567 as 1.23457e+06, so text read out
// may be slightly off the stored value.
std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", double(v));
  return buf;
}

std::string ColorText(const Color& c) { return Num(c.r) + " " + Num(c.g) + " " + Num(c.b); }

std::string Lower(const std::string& s) {
  std::string r = s;
  // Without the cast, a negative char would be undefined behaviour in tolower.
  for (char& ch : r) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

// Null and all-blank text both become empty. For "  0.5 " the ends are 2 and 4, which gives three
// characters.
std::string Trim(const char* text) {
  std::string s = text ? text : "";
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool ParseFloat(const std::string& s, float& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // The number must fill the whole string, so "0.5x" fails. strtod also accepts "inf" and "nan",
  // which isfinite turns away, and the limit lies below the largest float so that the narrowing
  // cannot overflow. On failure v is untouched.
  if (end == s.c_str() || *end != '\0' || !std::isfinite(d) || std::fabs(d) > 3.0e38) return false;
  v = float(d);
  return true;
}

bool ParseFlag(const std::string& s, BOOL& v) {
  std::string l = Lower(s);
  if (l == "1" || l == "true" || l == "on" || l == "yes") {
    v = 1;
    return true;
  }
  if (l == "0" || l == "false" || l == "off" || l == "no") {
    v = 0;
    return true;
  }
  return false;
}

// Three numbers separated by blanks or commas, optionally in brackets.
bool ParseColor(const std::string& s, Color& c) {
  // Separators become blanks and runs of blanks are skipped, so "[0.1, 0.2, 0.3]" and "0.1 0.2
  // 0.3" parse alike.
  std::string t;
  for (char ch : s) t += (ch == ',' || ch == '[' || ch == ']' || ch == '(' || ch == ')') ? ' ' : ch;
  float v[3];
  int n = 0;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t a = t.find_first_not_of(" \t", pos);
    if (a == std::string::npos) break;
    size_t b = t.find_first_of(" \t", a);
    if (b == std::string::npos) b = t.size();
    // Testing n first rejects a fourth number before it could be written past the end of v.
    if (n == 3 || !ParseFloat(t.substr(a, b - a), v[n])) return false;
    ++n;
    pos = b;
  }
  if (n != 3) return false;
  c = Color(v[0], v[1], v[2]);
  return true;
}

// An enumeration value by name (any case) or by its number.
bool ParseChoice(const std::string& s, const char* const* names, int count, int& v) {
  // "blinn" and "3" both give 3; "03" matches nothing, since numbers are compared as text.
  for (int i = 0; i < count; ++i)
    if (Lower(s) == Lower(names[i]) || s == std::to_string(i)) {
      v = i;
      return true;
    }
  return false;
}

std::string Choices(const char* const* names, int count) {
  std::string r;
  for (int i = 0; i < count; ++i) {
    if (i) r += '|';
    r += names[i];
  }
  return r;
}

// Bounds take the form of Num, so the shadow distance range reads "0..1e+06".
std::string Range(float lo, float hi) { return Num(lo) + ".." + Num(hi); }

std::string ValidNames() {
  std::string r;
  for (const Setting& s : Settings()) {
    if (!r.empty()) r += ", ";
    r += s.name;
  }
  return r;
}

}  // namespace

std::vector<ParameterDescription> MtlParameterNames::DescribeParameters() {
  // Defaults are those of a reset material.
  RaytraceMtl defaults(0);
  MtlParameterNames reader(defaults);
  std::vector<ParameterDescription> out;
  for (const Setting& s : Settings()) {
    ParameterDescription d;
    d.name = s.name;
    d.label = s.label;
    // The name comes from the list itself, so the lookup cannot fail and the result is ignored.
    reader.GetParameter(s.name.c_str(), d.defaultValue);
    switch (s.kind) {
      case Kind::Param: {
        const ParamInfo& p = GetParamInfo(s.index);
        d.type = p.type == TYPE_RGBA ? "color" : p.type == TYPE_BOOL ? "flag" : "float";
        // Without a range the text is not set here, as for reflect, refract and wavelength.
        if (p.hasRange && p.type != TYPE_BOOL) d.range = Range(p.lo, p.hi);
        break;
      }
      case Kind::Flag:
      case Kind::DimReflection:
      case Kind::MtlId:
      case Kind::SlotOn:
        d.type = "flag";
        break;
      case Kind::Shading:
        d.type = "string";
        d.range = Choices(kShadingNames, NUM_SHADINGS);
        break;
      case Kind::TranspType:
        d.type = "string";
        d.range = Choices(kTranspNames, 3);
        break;
      case Kind::SlotMap:
        d.type = "map";
        // For a map this is the slot number to pass to SetSubTexmap, not an interval: bump gives
        // "8".
        d.range = std::to_string(s.index);
        break;
      case Kind::SlotAmount:
        d.type = "float";
        d.range = Range(GetSlotInfo(s.index).amountLo, GetSlotInfo(s.index).amountHi);
        break;
    }
    out.push_back(d);
  }
  return out;
}

// Returns false and leaves value alone for an unknown name. The text can be given back to
// SetParameter, except the name of a map.
bool MtlParameterNames::GetParameter(const char* name, std::string& value) {
  const Setting* s = FindSetting(name);
  if (!s) return false;
  RaytraceMtl& m = mtl_;
  switch (s->kind) {
    case Kind::Param: {
      ParamType type = GetParamInfo(s->index).type;
      if (type == TYPE_RGBA)
        value = ColorText(m.GetColorParam(s->index, 0));
      else if (type == TYPE_BOOL)
        value = m.GetBoolParam(s->index, 0) ? "1" : "0";
      else
        value = Num(m.GetFloatParam(s->index, 0));
      return true;
    }
    case Kind::Flag:
      value = m.GetFlag(s->bit) ? "1" : "0";
      return true;
    case Kind::DimReflection:
      value = m.dimReflection ? "1" : "0";
      return true;
    case Kind::MtlId:
      value = (m.mtlIdFlags & MTLID_REFLECT_REFRACT) ? "1" : "0";
      return true;
    case Kind::Shading:
      // The mask keeps the index inside the four names whatever is stored: 5 would read as Phong.
      value = kShadingNames[m.shading & 3];
      return true;
    case Kind::TranspType:
      // Relies on the type being 0..2; there is no mask here.
      value = kTranspNames[m.GetTransparencyType()];
      return true;
    case Kind::SlotMap: {
      Texmap* map = m.GetSubTexmap(s->index);
      value = map ? map->GetName() : "";
      return true;
    }
    case Kind::SlotAmount:
      value = Num(m.GetTexmapAmt(s->index, 0));
      return true;
    case Kind::SlotOn:
      value = m.MapEnabled(s->index) ? "1" : "0";
      return true;
  }
  return false;
}

bool MtlParameterNames::SetParameter(const char* name, const char* value, std::string& error) {
  const Setting* s = FindSetting(name);
  if (!s) {
    // A null name is replaced first because std::string cannot be built from a null pointer.
    error = "unknown parameter \"" + std::string(name ? name : "") + "\" of material " +
            GetString(IDS_CLASS_NAME) + "; valid names: " + ValidNames();
    return false;
  }
  RaytraceMtl& m = mtl_;
  std::string text = Trim(value);
  // Both helpers fill in the error and return false, so a case can refuse a value in one return
  // statement.
  auto bad = [&](const std::string& expected) {
    error = "parameter \"" + s->name + "\" takes " + expected + ", not \"" + text + "\"";
    return false;
  };
  auto outside = [&](const std::string& shown, float lo, float hi) {
    error = "parameter \"" + s->name + "\" value " + shown + " is outside " + Range(lo, hi);
    return false;
  };
  // Comes before the switch, so even option bits are refused while the block or the maps are
  // absent.
  if (!m.pblock || !m.maps) {
    error = "material \"" + m.GetName() + "\" has no parameters yet (created for loading)";
    return false;
  }
  switch (s->kind) {
    case Kind::Param: {
      const ParamInfo& p = GetParamInfo(s->index);
      if (p.type == TYPE_RGBA) {
        Color c;
        if (!ParseColor(text, c)) return bad("a colour (three numbers)");
        // All three channels are checked before the setter runs, so a colour is written whole or
        // not at all.
        if (p.hasRange)
          for (int ch = 0; ch < 3; ++ch)
            if (c[ch] < p.lo || c[ch] > p.hi) return outside(ColorText(c), p.lo, p.hi);
        m.SetColorParam(s->index, c, 0);
      } else if (p.type == TYPE_BOOL) {
        BOOL b = 0;
        if (!ParseFlag(text, b)) return bad("a flag (0 or 1)");
        m.SetBoolParam(s->index, b, 0);
      } else {
        float v = 0;
        if (!ParseFloat(text, v)) return bad("a number");
        // Values are refused, not clamped, and both bounds are allowed: opacity takes 1 but not
        // 1.5.
        if (p.hasRange && (v < p.lo || v > p.hi)) return outside(Num(v), p.lo, p.hi);
        m.SetFloatParam(s->index, v, 0);
      }
      return true;
    }
    case Kind::Flag:
    case Kind::DimReflection:
    case Kind::MtlId:
    case Kind::SlotOn: {
      BOOL b = 0;
      if (!ParseFlag(text, b)) return bad("a flag (0 or 1)");
      // mtlIdFlags is a word of bits, so only bit 0 is switched and the others are carried over:
      // 0x6 turned on becomes 0x7.
      if (s->kind == Kind::Flag)
        m.SetFlag(s->bit, b);
      else if (s->kind == Kind::DimReflection)
        m.SetDimReflection(b);
      else if (s->kind == Kind::MtlId)
        m.SetMtlIdFlags(b ? (m.mtlIdFlags | MTLID_REFLECT_REFRACT)
                          : (m.mtlIdFlags & ~MTLID_REFLECT_REFRACT));
      else
        m.EnableMap(s->index, b);
      return true;
    }
    case Kind::Shading: {
      int v = 0;
      if (!ParseChoice(text, kShadingNames, NUM_SHADINGS, v))
        return bad("one of " + Choices(kShadingNames, NUM_SHADINGS));
      m.SetShading(v);
      return true;
    }
    case Kind::TranspType: {
      int v = 0;
      if (!ParseChoice(text, kTranspNames, 3, v)) return bad("one of " + Choices(kTranspNames, 3));
      m.SetTransparencyType(v);
      return true;
    }
    case Kind::SlotMap:
      // A null or blank value arrives here as empty text and therefore removes the map too.
      if (text.empty() || Lower(text) == "none") {
        m.SetSubTexmap(s->index, nullptr);
        return true;
      }
      error = "parameter \"" + s->name + "\" is map slot " + std::to_string(s->index) +
              ": create the map and put it into the slot with SetSubTexmap; as text it only "
              "takes \"none\" to remove the map";
      return false;
    case Kind::SlotAmount: {
      float v = 0;
      if (!ParseFloat(text, v)) return bad("a number");
      const SlotInfo& slot = GetSlotInfo(s->index);
      // AmountInRange makes the decision; the slot's bounds only serve the message.
      if (!AmountInRange(s->index, v)) return outside(Num(v), slot.amountLo, slot.amountHi);
      m.SetTexmapAmt(s->index, v, 0);
      return true;
    }
  }
  // Reached only by a kind without a case above, and then no error text is set.
  return false;
}

}  // namespace veltra::material
