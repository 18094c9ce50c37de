/*
 * Turns native scene text into a scene: the JSON is parsed once, then one Loader walks it section
 * by section and writes straight into the caller's LoadedScene. Output settings come first,
 * because key times and fields of view are worked out from the frame rate and image shape. Nodes
 * are built in file order while references between them are only recorded; a second pass links
 * them by name. Named maps and materials are built on first use and cached, and a keeper holds
 * them until the scene refers to them. Bad input ends the load with an exception.
 */
#include "loaders/vscene_loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "host/builtin/cameras.h"
#include "host/builtin/fog.h"
#include "host/builtin/helpers.h"
#include "host/builtin/lights.h"
#include "host/builtin/maps.h"
#include "host/builtin/materials.h"
#include "host/builtin/mirror_maps.h"
#include "host/builtin/primitives.h"
#include "loaders/json_reader.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_build.h"
#include "output/frame_path.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// Pi / 180. Angles in the file are in degrees and are multiplied by this where they are stored in
// radians: 90 becomes about 1.5708. Camera divides by it to turn a stored angle back into degrees.
constexpr float kRadPerDeg = 0.017453292f;

// A renderer or material setting as the text its IParameterNames takes.
std::string SettingText(const JsonValue& v) {
  // Booleans become "1" or "0", so a switch reads the same whether the file says true or 1.
  if (v.IsBool()) return v.Bool() ? "1" : "0";
  if (v.IsNumber()) return NumberText(v.Number());
  if (v.IsString()) return v.String();
  if (v.IsArray()) {
    // The numbers are joined by single spaces, so an array of three gives three numbers in one
    // string. An empty array gives an empty string.
    std::string out;
    for (const JsonValue& item : v.Items()) {
      if (!out.empty()) out += " ";
      out += NumberText(item.Number());
    }
    return out;
  }
  // Expected throws, which is why no return follows it. The same holds for Fail at the end of
  // FindNode.
  v.Expected("a number, true or false, a string or an array of numbers");
}

// A rotation: Euler angles [x, y, z] in degrees (applied x, then y, then z), an axis and an angle
// in degrees, or a quaternion [x, y, z, w].
Quat RotationValue(const JsonValue& v) {
  if (v.IsArray()) return Quat::FromEulerDegrees(v.Vec3());
  if (!v.IsObject())
    v.Expected("a rotation ([x, y, z] in degrees, {\"axis\", \"angle\"} or {\"quaternion\"})");
  JsonObject o(v);
  Quat q;
  if (auto quat = o.Get("quaternion")) {
    // The order is x, y, z, w, with the real part last. The length need not be 1, since the value
    // is normalized, but four zeros have no direction to normalize and are refused first.
    const std::vector<float> c = quat->Numbers(4);
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0)
      quat->Fail("a quaternion of length 0 is no rotation");
    q = Quat(c[0], c[1], c[2], c[3]).Normalized();
  } else {
    const Point3 axis = o.Require("axis").Vec3();
    if (axis.LengthSquared() == 0.0f)
      o.Value().Child("axis").Fail("an axis of length 0 is no direction");
    // Only the angle is converted here. The axis is passed on with the length the file gave it,
    // after the check above has ruled out length 0.
    q = Quat::FromAngleAxis(o.Require("angle").Float() * kRadPerDeg, axis);
  }
  o.Done();
  return q;
}

// A single number scales evenly: 2 gives (2, 2, 2). An array gives one factor for each axis.
Point3 ScaleValue(const JsonValue& v) {
  if (v.IsNumber()) {
    const float s = v.Float();
    return Point3(s, s, s);
  }
  return v.Vec3();
}

// A matrix: 12 numbers (four rows of three: the axes, then the translation) or 16 (four rows of
// four, the last column 0, 0, 0, 1), flat or as rows.
Matrix3 MatrixValue(const JsonValue& v) {
  std::vector<float> n;
  // The first element decides between the two layouts. If it is an array, each element must be a
  // row of 3 or 4 numbers; otherwise the elements are read as one flat list. Both end up in n, so
  // from here on only the count matters.
  if (v.IsArray() && v.Size() > 0 && v.At(0).IsArray()) {
    for (const JsonValue& row : v.Items()) {
      if (!row.IsArray() || (row.Size() != 3 && row.Size() != 4))
        row.Expected("a row of 3 or 4 numbers");
      for (const JsonValue& x : row.Items()) n.push_back(x.Float());
    }
  } else {
    if (!v.IsArray()) v.Expected("a matrix of 12 or 16 numbers");
    for (const JsonValue& x : v.Items()) n.push_back(x.Float());
  }
  Matrix3 m;
  // With 12 numbers a row starts at r * 3, so the translation (r = 3) comes from n[9], n[10] and
  // n[11]. With 16 a row starts at r * 4 and the translation comes from n[12], n[13] and n[14],
  // while the fourth number of each row is checked and then dropped. Rows of mixed length that add
  // up to another count are refused.
  if (n.size() == 12) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] = n[size_t(r * 3 + c)];
  } else if (n.size() == 16) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] = n[size_t(r * 4 + c)];
    if (n[3] != 0 || n[7] != 0 || n[11] != 0 || n[15] != 1)
      v.Fail("the last column of a 4x4 matrix must be 0, 0, 0, 1");
  } else {
    v.Expected("a matrix of 12 or 16 numbers");
  }
  return m;
}

// A key without "interp" is linear.
KeyInterp InterpValue(JsonObject& key) {
  return key.Choice("interp", "linear", {"linear", "smooth"}) == "smooth" ? KeyInterp::Smooth
                                                                          : KeyInterp::Linear;
}

// Holds the state of one load: the definitions not yet built, the caches of what has been built,
// and the references that wait until the nodes exist. Use one Loader for one document; the caches,
// the name table and the links are not reset between calls of Load.
class Loader {
 public:
  // out.scene must already point to a scene, because scene_ is bound to it here. The directory is
  // made absolute, so paths relative to the scene file do not depend on the working directory
  // later on: "a.vscene" opened in /work gives /work.
  Loader(const std::string& path, LoadedScene& out)
      : path_(path),
        dir_(fs::absolute(fs::path(path)).parent_path().lexically_normal().string()),
        out_(out),
        scene_(*out.scene) {}

  // The order of the sections matters. Output comes before nodes, since Import and Camera use its
  // width and height; the map and material definitions are stored before anything that can refer
  // to them by name; links are resolved before "camera" is looked up, so it can also name a node
  // that came with an import.
  void Load(const nlohmann::json& doc) {
    JsonValue root(doc, std::make_shared<const std::string>(path_));
    JsonObject top(root, "a scene object ({\"version\": 1, ...})");
    if (!top.Has("version"))
      root.Fail("missing field \"version\" (this veltra reads version " +
                std::to_string(kVsceneVersion) + ")");
    const JsonValue version = top.Require("version");
    // The type is tested before the value, so that a version written as a string gets this message
    // with a description of what was found. The comparison is exact: 1.5 does not pass for 1.
    if (!version.IsNumber() || version.Number() != kVsceneVersion)
      version.Fail(
          "version " + (version.IsNumber() ? NumberText(version.Number()) : version.Describe()) +
          " is not supported (this veltra reads version " + std::to_string(kVsceneVersion) + ")");
    top.Allow("description");
    // The output first: key frames need its frame rate.
    if (auto v = top.Get("output")) Output(*v);
    ticks_ = TicksPerFrame(scene_.output.frameRate);
    if (auto v = top.Get("renderer")) RendererSettings(*v);
    // Only the definitions are stored at this point. NamedMap and NamedMaterial build an entry
    // when something first asks for it, which lets entries refer to others that come later in the
    // file.
    if (auto v = top.Get("maps")) mapDefs_ = JsonObject(*v, "an object of named maps");
    if (auto v = top.Get("materials"))
      materialDefs_ = JsonObject(*v, "an object of named materials");
    if (auto v = top.Get("environment")) Environment(*v);
    if (auto v = top.Get("fog")) Fog(*v);
    if (auto v = top.Get("nodes")) {
      // Top-level nodes hang below the scene's root and count as depth 1, the same counting
      // CheckNodeDepth uses, where the root is 0.
      for (const JsonValue& n : v->Items()) BuildNode(n, scene_.Root(), 1);
    }
    ResolveNodeLinks();
    if (auto v = top.Get("camera")) {
      INode* cam = FindNode(v->String(), *v);
      // A light is accepted as a view node as well as a camera. A node without an object is
      // refused together with nodes that hold some other kind of object.
      Object* o = cam->GetObjectRef();
      if (!o || (o->SuperClassID() != CAMERA_CLASS_ID && o->SuperClassID() != LIGHT_CLASS_ID))
        v->Fail("node \"" + v->String() + "\" is not a camera or a light");
      scene_.viewNode = cam;
    } else {
      // Without a "camera" field the first camera found in the scene becomes the view, imported
      // ones included. With no camera at all, viewNode stays as it was.
      const std::vector<INode*> cams = CameraNodes(scene_);
      if (!cams.empty()) scene_.viewNode = cams.front();
    }
    top.Done();
    // Every named map and material is built, so that a mistake in an unused one is found too.
    if (mapDefs_)
      for (const std::string& name : mapDefs_->Keys()) NamedMap(name, mapDefs_->Value());
    if (materialDefs_)
      for (const std::string& name : materialDefs_->Keys())
        NamedMaterial(name, materialDefs_->Value());
  }

 private:
  // --- Output --------------------------------------------------------------------------------

  void Output(const JsonValue& v) {
    JsonObject o(v);
    OutputSettings& s = scene_.output;
    RendParams& r = s.rend;
    // "size" is read before "width" and "height", whose defaults are then the values it set. A
    // single field can therefore override half of it: size [640, 480] with width 800 gives 800 x
    // 480.
    if (auto size = o.Get("size")) {
      if (!size->IsArray() || size->Size() != 2) size->Expected("[width, height]");
      s.width = size->At(0).Int(1, 65536);
      s.height = size->At(1).Int(1, 65536);
    }
    s.width = o.Int("width", s.width, 1, 65536);
    s.height = o.Int("height", s.height, 1, 65536);
    s.pixelAspect = o.Float("pixelAspect", s.pixelAspect, 0.01, 100);
    // The display gamma the image is encoded for (2.2: like sRGB); the renderer raises every
    // channel to the power the bitmap holds, its inverse. Without it the renderer renders linear
    // values and the 8- and 16-bit files are encoded for 2.2 as they are written.
    if (o.Get("gamma")) s.gamma = 1.0f / o.Float("gamma", 2.2f, 0.1, 10);
    s.frameRate = o.Float("frameRate", s.frameRate, 0.01, TIME_TICKSPERSEC);
    if (auto f = o.Get("frames")) {
      // A single number renders one frame, as start and end become equal. In the pair form the
      // first frame is the lower limit for the last, so [10, 5] is refused and [10, 10] is one
      // frame.
      if (f->IsNumber()) {
        s.frameStart = s.frameEnd = f->Int(0);
      } else {
        if (!f->IsArray() || f->Size() != 2) f->Expected("a frame number or [first, last]");
        s.frameStart = f->At(0).Int(0);
        s.frameEnd = f->At(1).Int(s.frameStart);
      }
    }
    if (auto g = o.Get("gbuffer")) {
      // The list replaces the channels set before instead of adding to them, so an empty list
      // switches them all off. A name given twice sets the same bit twice and does no harm.
      s.gbufferChannels = 0;
      for (const JsonValue& c : g->Items()) {
        ULONG bit = 0;
        if (!GBufferChannelByName(c.String(), bit))
          c.Fail("unknown G-buffer channel \"" + c.String() +
                 "\" (channels: " + GBufferChannelNames() + ")");
        s.gbufferChannels |= bit;
      }
    }
    s.pngAlpha = o.Bool("alpha", s.pngAlpha != 0) ? 1 : 0;
    // Outputs are written where veltra runs (like -o); only inputs follow the scene file.
    if (auto f = o.Get("file")) {
      std::string name, why;
      if (!ExpandOutputName(f->String(), name, &why)) f->Fail(why);
      if (name.empty()) f->Fail("expected a file name");
      s.outputName = std::filesystem::path(name).lexically_normal().string();
    }
    const std::string type =
        o.Choice("renderType", "normal", {"normal", "region", "blowup", "selection"});
    r.rendType = type == "region"      ? RENDTYPE_REGION
                 : type == "blowup"    ? RENDTYPE_BLOWUP
                 : type == "selection" ? RENDTYPE_SELECT
                                       : RENDTYPE_NORMAL;
    // The two minimum corners are read first because they are the lower limits for the maximum
    // ones; a rectangle with its corners swapped is refused. A region given with another render
    // type is still stored, but only "region" and "blowup" insist on having one.
    if (auto rect = o.Get("region")) {
      if (!rect->IsArray() || rect->Size() != 4) rect->Expected("[x0, y0, x1, y1]");
      r.nMinx = rect->At(0).Int(0);
      r.nMiny = rect->At(1).Int(0);
      r.nMaxx = rect->At(2).Int(r.nMinx);
      r.nMaxy = rect->At(3).Int(r.nMiny);
    } else if (r.rendType == RENDTYPE_REGION || r.rendType == RENDTYPE_BLOWUP) {
      o.Value().Fail("renderType \"" + type + "\" needs a \"region\" [x0, y0, x1, y1]");
    }
    // No node exists yet, so the names are taken over unchecked. The place of the list is kept,
    // and ResolveNodeLinks checks each name once the tree is complete.
    if (auto sel = o.Get("selected")) {
      for (const JsonValue& n : sel->Items()) s.selectedNodes.push_back(n.String());
      selectedPlace_ = *sel;
    }
    r.isNetRender = o.Bool("networkRender", false);
    const std::string fields = o.Choice("fields", "none", {"none", "even", "odd"});
    r.fieldRender = fields != "none";
    r.fieldOrder = fields == "odd" ? FIELD_ODD : FIELD_EVEN;
    // Three forms are accepted. A boolean only switches the check; a string switches it on and
    // picks the standard, leaving the correction method as it was; an object switches it on and
    // sets both, with "ntsc" and "luma" as defaults.
    if (auto vc = o.Get("videoCheck")) {
      if (vc->IsBool()) {
        r.colorCheck = vc->Bool();
      } else if (vc->IsString()) {
        r.colorCheck = 1;
        r.ntsc_pal = vc->Choice({"ntsc", "pal"}) == "pal" ? PAL : NTSC;
      } else {
        JsonObject c(*vc, "false, \"ntsc\", \"pal\" or {\"standard\", \"method\"}");
        r.colorCheck = 1;
        r.ntsc_pal = c.Choice("standard", "ntsc", {"ntsc", "pal"}) == "pal" ? PAL : NTSC;
        const std::string m = c.Choice("method", "luma", {"flag", "luma", "saturation"});
        r.vidCorrectMethod = m == "flag"         ? VID_CORRECT_FLAG
                             : m == "saturation" ? VID_CORRECT_SAT
                                                 : VID_CORRECT_LUMA;
        c.Done();
      }
    }
    // true switches it on with the threshold it already has, while a number switches it on and
    // sets the threshold. The number 0 therefore means on with threshold 0, not off.
    if (auto sb = o.Get("superBlack")) {
      if (sb->IsBool()) {
        r.superBlack = sb->Bool();
      } else {
        r.superBlack = 1;
        r.sbThresh = sb->Int(0, 65535);
      }
    }
    r.rendHidden = o.Bool("renderHidden", false);
    r.force2Side = o.Bool("forceTwoSided", false);
    r.useEnvironAlpha = o.Bool("environmentAlpha", false);
    // The file states the positive and the renderer's field the negative, so the value is
    // inverted: leaving "antialiasBackground" out gives dontAntialiasBG = false.
    r.dontAntialiasBG = !o.Bool("antialiasBackground", true);
    r.useDisplacement = o.Bool("displacement", true);
    r.multiThread = o.Bool("multiThread", true);
    // The presence of the object is the switch. Even an empty one turns material editor mode on,
    // with a tiling of 1 and no antialiasing.
    if (auto me = o.Get("materialEditor")) {
      JsonObject m(*me);
      r.inMtlEdit = 1;
      r.mtlEditTile = m.Float("tiling", 1.0f, 0.0, 1000.0);
      r.mtlEditAA = m.Bool("antiAliasing", false);
      m.Done();
    }
    o.Done();
  }

  void RendererSettings(const JsonValue& v) {
    JsonObject o(v, "an object of renderer settings by name");
    for (const std::string& key : o.Keys()) {
      const JsonValue value = *o.Get(key);
      // The setting is not judged here. It is kept as text together with its place in the file, so
      // that whoever applies it can still point at the line that asked for it.
      out_.rendererSettings.push_back({key, SettingText(value), value.Place()});
    }
  }

  // --- Environment and fog -------------------------------------------------------------------

  void Environment(const JsonValue& v) {
    JsonObject o(v);
    scene_.background = o.Rgb("background", scene_.background, true);
    scene_.ambient = o.Rgb("ambient", scene_.ambient, true);
    scene_.globalLightLevel = o.Rgb("globalLightLevel", scene_.globalLightLevel, true);
    if (auto m = o.Get("map")) scene_.SetEnvMap(MapValue(*m));
    o.Done();
  }

  void Fog(const JsonValue& v) {
    JsonObject o(v);
    auto* fog = new FogAtmos();
    // The scene gets the fog before its fields are read, so a refused field does not leave it
    // without an owner.
    scene_.SetAtmos(fog);
    fog->color = o.Rgb("color", fog->color);
    fog->density = o.Float("density", fog->density, 0, 1);
    fog->nearFrac = o.Float("nearFraction", fog->nearFrac, 0, 1);
    fog->farFrac = o.Float("farFraction", fog->farFrac, 0, 1);
    fog->exponential = o.Bool("exponential", fog->exponential);
    fog->fogBackground = o.Bool("background", fog->fogBackground);
    fog->nearRange = o.Float("nearRange", fog->nearRange, 0);
    fog->farRange = o.Float("farRange", fog->farRange, 0);
    fog->useCameraRanges = o.Bool("cameraRanges", fog->useCameraRanges);
    // Tested after both ranges are read, so a value that the file leaves out takes part with its
    // default. Equal ranges pass.
    if (fog->farRange < fog->nearRange)
      o.Value().Child("farRange").Fail("the far range lies before the near range");
    o.Done();
  }

  // --- Maps ----------------------------------------------------------------------------------

  Texmap* MapValue(const JsonValue& v) {
    // A string is a reference to an entry of "maps" and gives a shared object. Anything else is
    // built in place as a new map that has no entry in the cache.
    if (v.IsString()) return NamedMap(v.String(), v);
    return BuildMap(v, "");
  }

  // Builds a named map once and returns the same object to later users, so two materials that name
  // it share one map. The name stays in building_ while its definition is built: if "a" is a
  // checker whose map1 is "a", the inner call finds "map a" already there and fails instead of
  // recursing without end.
  Texmap* NamedMap(const std::string& name, const JsonValue& where) {
    if (auto it = maps_.find(name); it != maps_.end()) return it->second;
    if (!mapDefs_ || !mapDefs_->Has(name)) where.Fail("no map named \"" + name + "\" in \"maps\"");
    if (!building_.insert("map " + name).second) where.Fail("map \"" + name + "\" contains itself");
    // The cache is filled only after the build has returned. Filling it earlier would mean handing
    // out a half-built map and would hide the loop that building_ is there to find.
    Texmap* m = keep_.Keep(BuildMap(*mapDefs_->Get(name), name));
    building_.erase("map " + name);
    maps_[name] = m;
    return m;
  }

  // Reads the placement fields that bitmap, checker and noise maps share. def applies when
  // "coords" is left out: the caller passes Explicit for bitmaps and checkers and ObjectXYZ for
  // noise. Channel, tiling and offset keep the values in uv when they are absent, but the angle
  // goes to 0.
  void UVValue(JsonObject& o, UVGen& uv, MapCoords def) {
    const std::string c =
        o.Choice("coords", "", {"explicit", "spherical", "screen", "object", "world"});
    uv.coords = c == "explicit"    ? MapCoords::Explicit
                : c == "spherical" ? MapCoords::Spherical
                : c == "screen"    ? MapCoords::Screen
                : c == "object"    ? MapCoords::ObjectXYZ
                : c == "world"     ? MapCoords::WorldXYZ
                                   : def;
    uv.channel = o.Int("channel", uv.channel, 0, 99);
    if (auto t = o.Get("tiling")) {
      const std::vector<float> n = t->Numbers(2);
      uv.uTiling = n[0];
      uv.vTiling = n[1];
    }
    if (auto t = o.Get("offset")) {
      const std::vector<float> n = t->Numbers(2);
      uv.uOffset = n[0];
      uv.vOffset = n[1];
    }
    uv.angle = o.Float("angle", 0.0f) * kRadPerDeg;
  }

  // Counts the maps and materials being built inside one another (named ones can refer to each
  // other in chains the file does not nest), so that a deep chain is refused, not recursed into.
  struct NestingGuard {
    NestingGuard(int& depth, const JsonValue& v) : depth_(depth) {
      if (++depth_ > kMaxMaterialDepth)
        v.Fail("maps and materials nest more than " + std::to_string(kMaxMaterialDepth) +
               " levels deep");
    }
    ~NestingGuard() { --depth_; }
    int& depth_;
  };

  Texmap* BuildMap(const JsonValue& v, const std::string& name) {
    // Declared first, so the level counts until the function returns, including the time spent
    // building maps inside this one. Maps and materials share one counter.
    const NestingGuard nesting(nesting_, v);
    JsonObject o(v, "a map (a name from \"maps\" or an object with a \"type\")");
    const std::string type =
        o.Require("type").Choice({"bitmap", "checker", "noise", "flatMirror", "reflectRefract"});
    Texmap* result = nullptr;
    ObjectKeeper guard;  // frees the map if a later field is refused
    if (type == "bitmap") {
      auto* b = guard.Keep(new BitmapTex());
      // The name is stored as written. It is not expanded against the scene's directory the way an
      // import's file is; the search for it follows the search paths afterwards.
      b->fileName = o.Require("file").String();
      b->filtering = o.Bool("filtering", b->filtering);
      b->tile = o.Bool("tile", b->tile);
      b->bumpScale = o.Float("bumpScale", b->bumpScale);
      UVValue(o, b->uv, MapCoords::Explicit);
      if (b->fileName.empty()) o.Value().Child("file").Fail("expected a file name");
      result = b;
    } else if (type == "checker") {
      auto* c = guard.Keep(new CheckerTex());
      c->color1 = o.Rgb("color1", c->color1);
      c->color2 = o.Rgb("color2", c->color2);
      // A sub-map goes through MapValue again, so it can be a name or a nested object, and each
      // step adds a level to the nesting count.
      if (auto m = o.Get("map1")) c->SetSubTexmap(0, MapValue(*m));
      if (auto m = o.Get("map2")) c->SetSubTexmap(1, MapValue(*m));
      c->blur = o.Float("blur", c->blur, 0, 1);
      UVValue(o, c->uv, MapCoords::Explicit);
      result = c;
    } else if (type == "flatMirror") {
      auto* f = guard.Keep(new FlatMirrorTex());
      f->blur = o.Float("blur", f->blur, 0, 10);
      f->distortion = o.Float("distortion", f->distortion, 0, 100);
      result = f;
    } else if (type == "reflectRefract") {
      auto* c = guard.Keep(new ReflectRefractTex());
      c->size = o.Int("size", c->size, 1, 2048);
      c->blur = o.Float("blur", c->blur, 0, 10);
      result = c;
    } else {
      // The last branch needs no test, because Choice has already refused a type outside its list.
      // A type added to that list needs a branch of its own above this one, or it becomes a noise
      // map.
      auto* n = guard.Keep(new NoiseTex());
      const std::string kind = o.Choice("kind", "regular", {"regular", "fractal", "turbulence"});
      n->kind = kind == "fractal"      ? NoiseTex::Kind::Fractal
                : kind == "turbulence" ? NoiseTex::Kind::Turbulence
                                       : NoiseTex::Kind::Regular;
      n->color1 = o.Rgb("color1", n->color1);
      n->color2 = o.Rgb("color2", n->color2);
      n->size = o.Float("size", n->size, 1e-6);
      n->levels = o.Int("levels", n->levels, 1, 10);
      n->phase = o.Float("phase", n->phase);
      UVValue(o, n->uv, MapCoords::ObjectXYZ);
      result = n;
    }
    // A named map takes its key in "maps" as its name unless it has a "name" field. That field
    // changes only the name of the object; references still use the key.
    result->SetName(o.String("name", name));
    result->SetGBufID(o.Int("gbufferId", 0, 0, 255));
    o.Done();
    // The keeper of the caller takes over (or a reference does).
    keep_.Keep(result);
    return result;
  }

  // --- Materials -----------------------------------------------------------------------------

  Mtl* MaterialValue(const JsonValue& v) {
    if (v.IsString()) return NamedMaterial(v.String(), v);
    return BuildMaterial(v, "");
  }

  // Works like NamedMap: look in the cache, then in the definitions, then build under a marker in
  // building_. The markers carry the prefix "map " or "material ", so a map and a material of the
  // same name do not get in each other's way.
  Mtl* NamedMaterial(const std::string& name, const JsonValue& where) {
    if (auto it = materials_.find(name); it != materials_.end()) return it->second;
    if (!materialDefs_ || !materialDefs_->Has(name))
      where.Fail("no material named \"" + name + "\" in \"materials\"");
    if (!building_.insert("material " + name).second)
      where.Fail("material \"" + name + "\" contains itself");
    Mtl* m = BuildMaterial(*materialDefs_->Get(name), name);
    building_.erase("material " + name);
    materials_[name] = m;
    return m;
  }

  Mtl* BuildMaterial(const JsonValue& v, const std::string& name) {
    const NestingGuard nesting(nesting_, v);
    JsonObject o(v, "a material (a name from \"materials\" or an object with a \"type\")");
    const JsonValue typeValue = o.Require("type");
    const std::string type = typeValue.String();
    Mtl* m = nullptr;
    if (type == "standard") {
      m = StandardMaterial(o);
    } else if (type == "multi") {
      auto* multi = keep_.Keep(new MultiMtl());
      const JsonValue subs = o.Require("materials");
      multi->SetNumSubMtls(int(subs.Size()));
      if (subs.Size() > 1000) subs.Fail("a multi-material holds at most 1000 materials");
      // A null entry leaves its slot unset but still counts, so the materials after it keep their
      // numbers: in [a, null, b], b is sub-material 2.
      for (size_t i = 0; i < subs.Size(); ++i)
        if (!subs.At(i).IsNull()) multi->SetSubMtl(int(i), MaterialValue(subs.At(i)));
      m = multi;
    } else {
      // The raytrace material, or any material class that takes its settings by name.
      const std::string cls = type == "veltra" ? "Veltra" : type;
      m = ClassMaterial(o, cls, typeValue);
    }
    m->SetName(o.String("name", name));
    m->SetGBufID(o.Int("gbufferId", 0, 0, 255));
    o.Done();
    return m;
  }

  // The position in this list is the slot number handed to SetSubTexmap and compared with ID_BU
  // and ID_DP, so the order must match the standard material's slot numbering. "bump" is 8 and
  // "displacement" is 11.
  static const std::vector<std::string>& StdSlotNames() {
    static const std::vector<std::string> names = {
        "ambient", "diffuse", "specular", "shininess",  "shininessStrength", "selfIllumination",
        "opacity", "filter",  "bump",     "reflection", "refraction",        "displacement"};
    return names;
  }

  Mtl* StandardMaterial(JsonObject& o) {
    // The keeper has the material before a field is read, so that a refused field frees it.
    auto* s = keep_.Keep(new StdMtl());
    const std::string shading =
        o.Choice("shading", "blinn", {"constant", "phong", "metal", "blinn"});
    s->SetShading(shading == "constant" ? SHADE_CONST
                  : shading == "phong"  ? SHADE_PHONG
                  : shading == "metal"  ? SHADE_METAL
                                        : SHADE_BLINN);
    s->ambient = o.Rgb("ambient", s->ambient);
    s->diffuse = o.Rgb("diffuse", s->diffuse);
    s->specular = o.Rgb("specular", s->specular);
    s->filter = o.Rgb("filter", s->filter);
    s->shininess = o.Float("shininess", s->shininess, 0, 1);
    s->shinStr = o.Float("shininessStrength", s->shinStr, 0, 1);
    s->selfIllum = o.Float("selfIllumination", s->selfIllum, 0, 1);
    s->opacity = o.Float("opacity", s->opacity, 0, 1);
    s->opacFalloff = o.Float("opacityFalloff", s->opacFalloff, 0, 1);
    s->falloffOut = o.Choice("falloff", "in", {"in", "out"}) == "out";
    const std::string tr =
        o.Choice("transparency", "filter", {"filter", "subtractive", "additive"});
    s->SetTransparencyType(tr == "subtractive" ? TRANSP_SUBTRACTIVE
                           : tr == "additive"  ? TRANSP_ADDITIVE
                                               : TRANSP_FILTER);
    s->ior = o.Float("ior", s->ior, 0, 10);
    s->wireSize = o.Float("wireSize", s->wireSize, 0, 10000);
    s->wireUnits = o.Bool("wireUnits", false);
    s->wire = o.Bool("wire", false);
    s->twoSided = o.Bool("twoSided", false);
    s->faceMap = o.Bool("faceMap", false);
    s->soften = o.Bool("soften", false);
    s->softenLevel = o.Float("softenLevel", s->softenLevel, 0, 1);
    s->ambDiffTexLock = o.Bool("lockAmbientDiffuseMaps", s->ambDiffTexLock != 0);
    s->bounce = o.Float("bounce", s->bounce, 0, 1);
    s->staticFriction = o.Float("staticFriction", s->staticFriction, 0, 1);
    s->slidingFriction = o.Float("slidingFriction", s->slidingFriction, 0, 1);
    if (auto maps = o.Get("maps")) {
      JsonObject mo(*maps, "an object of map slots");
      const std::vector<std::string>& slots = StdSlotNames();
      for (size_t i = 0; i < slots.size(); ++i) {
        auto slot = mo.Get(slots[i]);
        if (!slot) continue;
        // A map, or {"map": ..., "amount": ..., "on": ...}.
        if (slot->IsObject() && slot->Raw().contains("map")) {
          JsonObject so(*slot);
          s->SetSubTexmap(int(i), MapValue(so.Require("map")));
          // Bump and displacement take amounts from -9.99 to 9.99, so they can push inwards too.
          // The other slots take 0 to 1.
          const bool bump = int(i) == ID_BU || int(i) == ID_DP;
          s->SetTexmapAmt(int(i), so.Float("amount", 1.0f, bump ? -9.99 : 0.0, bump ? 9.99 : 1.0),
                          0);
          s->EnableMap(int(i), so.Bool("on", true));
          so.Done();
        } else {
          // The short form sets only the map and leaves the slot's amount and switch to the
          // material. The long form writes both, with 1 and on as defaults.
          s->SetSubTexmap(int(i), MapValue(*slot));
        }
      }
      mo.Done();
    }
    return s;
  }

  // Builds a material of a registered class and passes the file's fields on by name. The class's
  // own parameter descriptions tell which fields are maps, so a new plug-in material needs no code
  // here.
  Mtl* ClassMaterial(JsonObject& o, const std::string& cls, const JsonValue& typeValue) {
    ClassDesc* d = ClassDirectory::Instance().FindByName(MATERIAL_CLASS_ID, cls);
    if (!d) {
      std::string known = "standard, multi";
      // The message lists only the types that could work now: public material classes from
      // libraries other than the host, in addition to the two built-in names.
      for (const ClassEntry& e : ClassDirectory::Instance().Entries())
        if (e.desc->SuperClassID() == MATERIAL_CLASS_ID && e.library != "host" &&
            e.desc->IsPublic())
          known += std::string(", ") +
                   (std::string(e.desc->ClassName()) == "Veltra" ? "veltra" : e.desc->ClassName());
      typeValue.Fail("unknown material type \"" + typeValue.String() + "\" (types: " + known +
                     (cls == "Veltra" ? "; \"veltra\" needs the raytrace material plug-in" : "") +
                     ")");
    }
    auto* a = static_cast<Animatable*>(d->Create(0));
    Mtl* m = dynamic_cast<Mtl*>(a);
    if (!m) {
      // Something was created but it is not a material. No keeper holds it yet, so it is freed
      // here before the error is thrown.
      if (a) a->DeleteThis();
      typeValue.Fail("class \"" + cls + "\" made no material");
    }
    keep_.Keep(m);
    auto* names = static_cast<IParameterNames*>(m->GetInterface(I_PARAMETER_NAMES));
    if (!names) typeValue.Fail("material class \"" + cls + "\" takes no settings by name");
    std::map<std::string, ParameterDescription> described;
    for (const ParameterDescription& p : names->DescribeParameters()) described[p.name] = p;
    // Maps first (putting a map into a slot switches the slot on; an explicit "...MapOn" after it
    // has the last word), then every other setting.
    std::vector<std::string> keys;
    // These three fields belong to BuildMaterial, which reads them itself. Passed on, they would
    // reach the class as settings.
    for (const std::string& key : o.Keys())
      if (key != "type" && key != "name" && key != "gbufferId") keys.push_back(key);
    // The partition is stable, so the order within the maps and within the rest stays as Keys gave
    // it: with maps m1 and m2, the list a, m1, b, m2 becomes m1, m2, a, b. A key the class does
    // not describe goes with the rest, and SetParameter decides about it.
    std::stable_partition(keys.begin(), keys.end(), [&](const std::string& k) {
      auto it = described.find(k);
      return it != described.end() && it->second.type == "map";
    });
    for (const std::string& key : keys) {
      const JsonValue value = *o.Get(key);
      auto it = described.find(key);
      std::string error;
      if (it != described.end() && it->second.type == "map") {
        int slot = -1;
        try {
          // For a parameter of type "map" the range text holds the slot number: "3" means slot 3.
          // Text that is not a number makes stoi throw, which is turned into an error at the
          // field.
          slot = std::stoi(it->second.range);
        } catch (...) {
          value.Fail("material class \"" + cls + "\" describes map \"" + key + "\" without a slot");
        }
        // null, an empty string and "none" empty the slot. "none" is thus never looked up as the
        // name of a map in this place.
        if (value.IsNull() ||
            (value.IsString() && (value.String().empty() || value.String() == "none"))) {
          m->SetSubTexmap(slot, nullptr);
        } else {
          m->SetSubTexmap(slot, MapValue(value));
        }
        continue;
      }
      if (!names->SetParameter(key.c_str(), SettingText(value).c_str(), error)) value.Fail(error);
    }
    return m;
  }

  // --- Nodes ---------------------------------------------------------------------------------

  struct Link {
    INode* node;
    std::optional<JsonValue> parent, target, lookAtUp;
  };

  // depth: how far below the scene's root the node sits (1: a top-level node).
  void BuildNode(const JsonValue& v, INode* parent, int depth) {
    if (depth > kMaxNodeDepth)
      v.Fail("nodes nest more than " + std::to_string(kMaxNodeDepth) + " levels deep");
    JsonObject o(v, "a node object");
    // The counter goes up for each node, named or not, because the default name is worked out in
    // either case. The third node built is therefore "Node 3" if it has no name, even when the
    // first two have one.
    const std::string name = o.String("name", "Node " + std::to_string(++anonymous_));
    // Links, lists and "camera" refer to nodes by name, so a name may stand for only one node of
    // the file.
    if (named_.count(name))
      o.Value().Child("name").Fail("a node named \"" + name + "\" is already defined");
    auto* node = new INode();
    node->SetName(name.c_str());
    parent->AttachChild(node);  // in the scene at once: an error below frees it with the scene
    named_[name] = node;
    // Only nodes written in the file are entered here, not those made by an import or for a
    // target. FailTooDeep relies on this to find the nearest place it can name.
    nodePlaces_.emplace(node, v);

    // Transform: a matrix, or position, rotation and scale.
    Point3 pos(0, 0, 0), scale(1, 1, 1);
    Quat rot;
    if (auto m = o.Get("matrix")) {
      if (o.Has("position") || o.Has("rotation") || o.Has("scale"))
        m->Fail("give either a matrix or position, rotation and scale");
      if (!DecomposeTransform(MatrixValue(*m), pos, rot, scale))
        m->Fail(
            "the matrix is singular or shears (a shearing transform goes into \"objectOffset\")");
    }
    // The defaults are the current values. After a matrix they are its decomposed parts, and the
    // three fields are known to be absent; otherwise they are the values set above.
    pos = o.Vec3("position", pos);
    if (auto r = o.Get("rotation")) rot = RotationValue(*r);
    if (auto s = o.Get("scale")) scale = ScaleValue(*s);
    SetNodeTransform(node, pos, rot, scale);
    if (auto off = o.Get("objectOffset")) node->SetObjOffset(OffsetValue(*off));
    // Comes after the transform, because the keys go into the controllers of this node that
    // SetNodeTransform has just set.
    if (auto a = o.Get("animation")) Animation(*a, node);

    // Switches.
    node->hidden = o.Bool("hidden", false);
    node->renderable = o.Bool("renderable", true);
    node->castShadows = o.Bool("castShadows", true);
    node->receiveShadows = o.Bool("receiveShadows", true);
    node->backCull = o.Bool("backfaceCull", true);
    if (auto c = o.Get("wireColor")) node->wireColor = c->Rgb().ToRGB();
    node->selected = o.Bool("selected", false);
    node->groupHead = o.Bool("group", false);
    const std::string blur = o.Choice("motionBlur", "none", {"none", "object", "image"});
    node->motionBlur = blur == "object"  ? MOTION_BLUR_OBJECT
                       : blur == "image" ? MOTION_BLUR_IMAGE
                                         : MOTION_BLUR_NONE;
    node->SetGBufID(o.Int("gbufferId", 0, 0, 65535));
    if (auto vis = o.Get("visibility")) {
      // "animation" may have made a visibility track already. That one is used again, and a new
      // one is made only when there is none.
      FloatControl* track = node->GetVisController();
      if (!track) {
        track = new FloatControl(1.0f);
        node->SetVisController(track);
      }
      float value = vis->Float(0, 1);
      track->SetValue(0, &value);
    }

    Link link{node, o.Get("parent"), o.Get("target"), o.Get("up")};
    if (auto roll = o.Get("roll")) node->GetTMController()->roll = roll->Float() * kRadPerDeg;
    // The place in "children" already decides the parent. A "parent" field is refused there even
    // if it names the same node.
    if (link.parent && parent != scene_.Root())
      link.parent->Fail("a node inside \"children\" has its parent already");
    links_.push_back(link);

    // Object and material.
    std::optional<JsonValue> material = o.Get("material");
    if (auto obj = o.Get("object")) {
      BuildObject(*obj, node, material);
    } else {
      node->SetObjectRef(new DummyObject());
    }
    // An import has already received this material through its settings, so the node itself, which
    // holds only a dummy, is left out here.
    if (material && !importNodes_.count(node)) node->SetMtl(MaterialValue(*material));

    if (auto children = o.Get("children"))
      for (const JsonValue& c : children->Items()) BuildNode(c, node, depth + 1);
    o.Done();
  }

  Matrix3 OffsetValue(const JsonValue& v) {
    JsonObject o(v, "an object offset ({\"position\", \"rotation\", \"scale\"} or {\"matrix\"})");
    Matrix3 m;
    if (auto mv = o.Get("matrix")) {
      if (o.Has("position") || o.Has("rotation") || o.Has("scale"))
        mv->Fail("give either a matrix or position, rotation and scale");
      m = MatrixValue(*mv);
    } else {
      Point3 s = Point3(1, 1, 1);
      if (auto sv = o.Get("scale")) s = ScaleValue(*sv);
      Quat q;
      if (auto r = o.Get("rotation")) q = RotationValue(*r);
      // Points are row vectors, with the translation in the last row, so the left factor acts
      // first: scale, then rotation, then the move set below.
      m = ScaleMatrix(s) * q.ToMatrix();
      m.SetTrans(o.Vec3("position", Point3(0, 0, 0)));
    }
    o.Done();
    return m;
  }

  // Keys of one track: [{"frame": f, "value": v, "interp": "linear"|"smooth"}, ...] in frame order.
  template <typename F>
  void Keys(const JsonValue& track, F&& add) {
    double last = -1e300;
    for (const JsonValue& k : track.Items()) {
      JsonObject key(k, "a key {\"frame\", \"value\", \"interp\"}");
      const JsonValue frame = key.Require("frame");
      const double f = frame.Number();
      if (f <= last) frame.Fail("keys must come in increasing frame order");
      last = f;
      // Frames become ticks, rounded to the nearest: with 160 ticks per frame, frame 2.5 is time
      // 400. ticks_ must have been set from the frame rate before.
      const TimeValue t = TimeValue(std::lround(f * ticks_));
      add(t, key.Require("value"), InterpValue(key));
      key.Done();
    }
  }

  void Animation(const JsonValue& v, INode* node) {
    JsonObject o(v, "an object of animation tracks");
    PRSControl* prs = node->GetTMController();
    if (auto t = o.Get("position"))
      Keys(*t, [&](TimeValue at, const JsonValue& value, KeyInterp i) {
        prs->Position()->AddKey(at, value.Vec3(), i);
      });
    if (auto t = o.Get("rotation"))
      Keys(*t, [&](TimeValue at, const JsonValue& value, KeyInterp i) {
        prs->Rotation()->AddKey(at, RotationValue(value), i);
      });
    if (auto t = o.Get("scale"))
      Keys(*t, [&](TimeValue at, const JsonValue& value, KeyInterp i) {
        prs->ScaleTrack()->AddKey(at, ScaleValue(value), i);
      });
    if (auto t = o.Get("visibility")) {
      // This track replaces the one the node had. A plain "visibility" field is read after the
      // animation and finds this track.
      auto* track = new FloatControl(1.0f);
      node->SetVisController(track);
      Keys(*t, [&](TimeValue at, const JsonValue& value, KeyInterp i) {
        track->AddKey(at, value.Float(-1, 1), i);
      });
    }
    o.Done();
  }

  // Nodes written in the file win over others of the same name. The second search reaches imported
  // nodes and generated targets, and the root is never given out, so nothing can be hung on it or
  // aimed at it by name.
  INode* FindNode(const std::string& name, const JsonValue& where) {
    if (auto it = named_.find(name); it != named_.end()) return it->second;
    if (INode* n = scene_.Root()->FindByName(name.c_str()); n && n != scene_.Root()) return n;
    where.Fail("no node named \"" + name + "\"");
  }

  // The second pass over the nodes. Parents are linked first, then targets, and the depth, the
  // group marks and the name lists are checked on the finished tree.
  void ResolveNodeLinks() {
    for (Link& l : links_) {
      if (l.parent) {
        INode* p = FindNode(l.parent->String(), *l.parent);
        int levels = 0;
        // Climbs from the new parent to the root. Meeting the node itself on the way means a loop:
        // with A below B already linked, giving B the parent A climbs from A to B and fails. A
        // node naming itself fails at the first step.
        for (INode* a = p; a; a = a->GetParentNode()) {
          if (a == l.node)
            l.parent->Fail("node \"" + std::string(l.node->GetName()) +
                           "\" cannot be below itself");
          // The climb counts the parent and the root too, so it ends as soon as the node would lie
          // too deep. What hangs below the node is not counted here; CheckNodeDepth covers it.
          if (++levels > kMaxNodeDepth) FailTooDeep(l.node);
        }
        p->AttachChild(l.node);
      }
    }
    for (Link& l : links_) {
      PRSControl* prs = l.node->GetTMController();
      if (l.target) {
        INode* target = nullptr;
        if (l.target->IsString()) {
          target = FindNode(l.target->String(), *l.target);
          if (target == l.node) l.target->Fail("a node cannot look at itself");
        } else {
          // A target position: a target node of its own.
          const std::string name = std::string(l.node->GetName()) + ".Target";
          // The target hangs straight below the root, so its position is in world space and does
          // not move with the node that looks at it.
          target = NewNode(scene_.Root(), name);
          SetNodeTransform(target, l.target->Vec3(), Quat(), Point3(1, 1, 1));
        }
        prs->lookAtTarget = target;
      }
      if (l.lookAtUp) {
        if (!l.target) l.lookAtUp->Fail("\"up\" goes with a \"target\"");
        prs->lookAtUp = l.lookAtUp->Vec3();
        if (prs->lookAtUp.LengthSquared() == 0.0f) l.lookAtUp->Fail("an up direction of length 0");
      }
    }
    CheckNodeDepth();
    // Group members: every node below a group head.
    std::function<void(INode*, bool)> mark = [&](INode* n, bool inGroup) {
      if (inGroup) n->groupMember = 1;
      for (int i = 0; i < n->NumberOfChildren(); ++i)
        mark(n->GetChildNode(i), inGroup || n->groupHead);
    };
    mark(scene_.Root(), false);
    // Include and exclude lists, and the selection, name nodes that exist.
    for (auto& [list, names] : lightLists_)
      for (const JsonValue& n : names) FindNode(n.String(), n);
    if (selectedPlace_)
      for (const JsonValue& n : selectedPlace_->Items()) FindNode(n.String(), n);
  }

  // Refuses a tree deeper than kMaxNodeDepth ("parent" links can chain nodes that the file
  // does not nest). Walks the tree without recursion.
  void CheckNodeDepth() {
    std::vector<std::pair<INode*, int>> todo{{scene_.Root(), 0}};
    while (!todo.empty()) {
      // The entry is copied out before pop_back, which would destroy it.
      const auto [n, depth] = todo.back();
      todo.pop_back();
      if (depth > kMaxNodeDepth) FailTooDeep(n);
      for (int i = 0; i < n->NumberOfChildren(); ++i)
        todo.emplace_back(n->GetChildNode(i), depth + 1);
    }
  }

  // Refuses node n for lying too deep. The tree is flattened first (every node straight below
  // the root), so that freeing the refused scene does not recurse down a long chain.
  [[noreturn]] void FailTooDeep(INode* n) {
    std::string where = path_;
    // Climbs to the nearest node that the file itself describes, since an imported node has no
    // place of its own. If none is found, the path of the scene file stands in.
    for (INode* a = n; a && where == path_; a = a->GetParentNode())
      if (auto it = nodePlaces_.find(a); it != nodePlaces_.end()) where = it->second.Place();
    const std::string name = n->GetName() ? n->GetName() : "";
    // The nodes are collected first and moved afterwards. Moving them during the walk would change
    // the child lists being read.
    std::vector<INode*> all, todo{scene_.Root()};
    while (!todo.empty()) {
      INode* x = todo.back();
      todo.pop_back();
      for (int i = 0; i < x->NumberOfChildren(); ++i) {
        todo.push_back(x->GetChildNode(i));
        all.push_back(x->GetChildNode(i));
      }
    }
    for (INode* x : all)
      if (x->GetParentNode() != scene_.Root()) scene_.Root()->AttachChild(x);
    throw SceneError(where + ": node \"" + name + "\" lies more than " +
                     std::to_string(kMaxNodeDepth) + " levels below the scene's root");
  }

  // --- Objects -------------------------------------------------------------------------------

  void BuildObject(const JsonValue& v, INode* node, const std::optional<JsonValue>& material) {
    JsonObject o(v, "an object with a \"type\"");
    const std::string type = o.Require("type").Choice(
        {"sphere", "box", "plane", "cylinder", "torus", "teapot", "circle", "mesh", "import",
         "camera", "omni", "spot", "directional", "dummy", "softShadow"});
    if (type == "sphere") {
      auto* s = new SphereObject();
      node->SetObjectRef(s);
      s->radius = o.Float("radius", s->radius, 0);
      s->segments = o.Int("segments", s->segments, 4, 4096);
      s->smooth = o.Bool("smooth", true);
    } else if (type == "box") {
      auto* b = new BoxObject();
      node->SetObjectRef(b);
      b->length = o.Float("length", b->length, 0);
      b->width = o.Float("width", b->width, 0);
      b->height = o.Float("height", b->height, 0);
      b->lsegs = o.Int("lengthSegments", b->lsegs, 1, 4096);
      b->wsegs = o.Int("widthSegments", b->wsegs, 1, 4096);
      b->hsegs = o.Int("heightSegments", b->hsegs, 1, 4096);
      b->smooth = o.Bool("smooth", true);
    } else if (type == "plane") {
      auto* p = new PlaneObject();
      node->SetObjectRef(p);
      p->length = o.Float("length", p->length, 0);
      p->width = o.Float("width", p->width, 0);
      p->lsegs = o.Int("lengthSegments", p->lsegs, 1, 4096);
      p->wsegs = o.Int("widthSegments", p->wsegs, 1, 4096);
      p->smooth = o.Bool("smooth", true);
    } else if (type == "cylinder") {
      auto* c = new CylinderObject();
      node->SetObjectRef(c);
      c->radius = o.Float("radius", c->radius, 0);
      c->height = o.Float("height", c->height, 0);
      c->sides = o.Int("sides", c->sides, 3, 4096);
      c->heightSegs = o.Int("heightSegments", c->heightSegs, 1, 4096);
      c->capSegs = o.Int("capSegments", c->capSegs, 1, 4096);
      c->smooth = o.Bool("smooth", true);
    } else if (type == "torus") {
      auto* t = new TorusObject();
      node->SetObjectRef(t);
      t->radius1 = o.Float("radius1", t->radius1, 0);
      t->radius2 = o.Float("radius2", t->radius2, 0);
      t->segments = o.Int("segments", t->segments, 3, 4096);
      t->sides = o.Int("sides", t->sides, 3, 4096);
      t->smooth = o.Bool("smooth", true);
    } else if (type == "teapot") {
      auto* t = new TeapotObject();
      node->SetObjectRef(t);
      t->radius = o.Float("radius", t->radius, 0);
      t->segments = o.Int("segments", t->segments, 1, 64);
      t->smooth = o.Bool("smooth", true);
    } else if (type == "circle") {
      auto* c = new CircleShape();
      node->SetObjectRef(c);
      c->radius = o.Float("radius", c->radius, 0);
      c->steps = o.Int("steps", c->steps, 3, 4096);
      c->renderable = o.Bool("renderable", true);
      c->thickness = o.Float("thickness", c->thickness, 0);
      c->sides = o.Int("sides", c->sides, 3, 4096);
    } else if (type == "mesh") {
      InlineMesh(o, node);
    } else if (type == "import") {
      Import(o, node, material);
    } else if (type == "camera") {
      Camera(o, node);
    } else if (type == "omni" || type == "spot" || type == "directional") {
      Light(o, node, type == "omni" ? OMNI_LGT : type == "spot" ? SPOT_LGT : DIRECT_LGT);
    } else if (type == "dummy") {
      node->SetObjectRef(new DummyObject());
    } else {
      // What is left is "softShadow", since Choice has refused other names. It is the same helper
      // a light makes for its own "softShadow" field, here on a node of its own.
      auto* h = new SoftShadowHelper();
      node->SetObjectRef(h);
      SoftShadowValue(o, h->settings);
    }
    o.Done();
  }

  // Fills the mesh in an order the checks depend on: vertices and faces first, because the
  // per-face and per-vertex lists are measured against their counts.
  void InlineMesh(JsonObject& o, INode* node) {
    auto* obj = new TriObject();
    node->SetObjectRef(obj);
    Mesh& m = obj->mesh;
    for (const JsonValue& p : o.Require("vertices").Items()) m.verts.push_back(p.Vec3());
    const JsonValue faces = o.Require("faces");
    for (const JsonValue& f : faces.Items()) {
      if (!f.IsArray() || f.Size() != 3) f.Expected("a face [a, b, c] of vertex indices");
      Face face;
      face.setVerts(f.At(0).Int(0), f.At(1).Int(0), f.At(2).Int(0));
      // Faces start in the same smoothing group, so a mesh without "smoothing" is smooth all over.
      face.smGroup = 1;
      m.faces.push_back(face);
    }
    if (auto sm = o.Get("smoothing")) {
      auto group = [](const JsonValue& g) { return DWORD(g.Int(0, 0x7fffffff)); };
      // One number is the mask for the whole mesh; an array must hold one mask for each face.
      if (sm->IsNumber()) {
        for (Face& f : m.faces) f.smGroup = group(*sm);
      } else {
        if (sm->Size() != m.faces.size())
          sm->Fail("expected one smoothing mask per face (" + std::to_string(m.faces.size()) + ")");
        for (size_t i = 0; i < m.faces.size(); ++i) m.faces[i].smGroup = group(sm->At(i));
      }
    }
    if (auto ids = o.Get("materialIds")) {
      if (ids->Size() != m.faces.size())
        ids->Fail("expected one material id per face (" + std::to_string(m.faces.size()) + ")");
      for (size_t i = 0; i < m.faces.size(); ++i) m.faces[i].setMatID(ids->At(i).Int(0, 65535));
    }
    auto uvs = o.Get("uvs");
    auto uvFaces = o.Get("uvFaces");
    if (uvs || uvFaces) {
      // The coordinates and the faces that index them are useless without each other, so giving
      // just one is an error.
      if (!uvs || !uvFaces) o.Value().Fail("texture coordinates need both \"uvs\" and \"uvFaces\"");
      m.setNumMaps(1);
      for (const JsonValue& t : uvs->Items()) {
        // A pair [u, v] gets 0 as its third coordinate. Other values must be three numbers.
        if (t.IsArray() && t.Size() == 2) {
          m.maps[0].tv.push_back(UVVert(t.At(0).Float(), t.At(1).Float(), 0));
        } else {
          m.maps[0].tv.push_back(t.Vec3());
        }
      }
      // Texture faces match the mesh faces by position, so there must be as many. Their indices
      // point into "uvs" and may differ from the vertex indices.
      if (uvFaces->Size() != m.faces.size())
        uvFaces->Fail("expected one texture face per face (" + std::to_string(m.faces.size()) +
                      ")");
      for (const JsonValue& f : uvFaces->Items()) {
        if (!f.IsArray() || f.Size() != 3) f.Expected("a texture face [a, b, c]");
        TVFace tf;
        tf.setTVerts(f.At(0).Int(0), f.At(1).Int(0), f.At(2).Int(0));
        m.maps[0].tf.push_back(tf);
      }
    }
    if (auto normals = o.Get("normals")) {
      if (normals->Size() != m.verts.size())
        normals->Fail("expected one normal per vertex (" + std::to_string(m.verts.size()) + ")");
      for (size_t i = 0; i < m.verts.size(); ++i) {
        const Point3 n = normals->At(i).Vec3();
        if (n.LengthSquared() == 0.0f) normals->At(i).Fail("a normal of length 0");
        // Normals of any length but 0 are accepted and stored with length 1.
        m.setSpecifiedNormal(int(i), Normalize(n));
      }
    }
    std::string why;
    // While the faces are read, only negative indices are refused. The upper bound is left to this
    // check on the filled mesh: with 4 vertices the highest valid index is 3.
    if (!m.checkIndices(&why)) faces.Fail("bad vertex index: " + why + " (indices count from 0)");
  }

  // Loads a mesh file below the node. The replacement materials are built before the import, which
  // takes them as settings, and the names they were given for are checked afterwards, when the
  // file's own material names are known.
  void Import(JsonObject& o, INode* node, const std::optional<JsonValue>& material) {
    const JsonValue fileValue = o.Require("file");
    const std::string file = ExpandFile(fileValue);
    ImportSettings settings;
    settings.yUp = o.Bool("yUp", true);
    settings.twoSided = o.Bool("twoSided", true);
    // The shape of the image, used for cameras in the file whose view is given up and down. For
    // 1920 x 1080 with square pixels it is about 1.78.
    settings.aspect =
        float(scene_.output.width) * scene_.output.pixelAspect / float(scene_.output.height);
    std::optional<JsonValue> overrides = o.Get("materials");
    if (overrides) {
      JsonObject mo(*overrides, "an object of materials by the file's material names");
      for (const std::string& key : mo.Keys())
        settings.materials[key] = MaterialValue(*mo.Get(key));
    }
    if (material) settings.material = MaterialValue(*material);
    node->SetObjectRef(new DummyObject());
    ImportReport report;
    try {
      ImportMeshFile(file, node, settings, report);
    } catch (const SceneError& e) {
      // The file's own message, with the place in the scene that asked for it.
      throw SceneError(fileValue.Place() + ": " + e.what());
    }
    // Tells BuildNode not to put the material on the node as well.
    importNodes_.insert(node);
    for (const std::string& w : report.warnings) out_.warnings.push_back(w);
    for (const std::string& d : report.textureDirectories) AddSearchPath(d);
    out_.verticalViews.insert(out_.verticalViews.end(), report.verticalViews.begin(),
                              report.verticalViews.end());
    if (overrides)
      for (const auto& [name, m] : settings.materials)
        if (std::find(report.materialNames.begin(), report.materialNames.end(), name) ==
            report.materialNames.end()) {
          std::string list;
          for (const std::string& n : report.materialNames) list += (list.empty() ? "" : ", ") + n;
          overrides->Child(name).Fail("the file has no material \"" + name +
                                      "\" (its materials: " + (list.empty() ? "none" : list) + ")");
        }
  }

  void Camera(JsonObject& o, INode* node) {
    auto* c = new GenCamera();
    node->SetObjectRef(c);
    if (auto v = o.Get("verticalFov")) {
      if (o.Has("fov")) v->Fail("give either \"fov\" (across) or \"verticalFov\"");
      // Across from up and down, for the output's shape.
      const float aspect =
          float(scene_.output.width) * scene_.output.pixelAspect / float(scene_.output.height);
      // The half angle's tangent is scaled by the shape of the image: 90 degrees up and down at
      // 2000 x 1000 gives 2 * atan(1 * 2), about 126.9 degrees across. Scaling the angle itself
      // would give 180.
      c->fov = 2.0f * std::atan(std::tan(v->Float(0.01, 179.99) * kRadPerDeg * 0.5f) * aspect);
      // Written as a negated comparison so that a value that is not a number is refused too.
      if (!(c->fov < 3.14159f)) v->Fail("the field of view across the image reaches 180 degrees");
    }
    // The default is the angle worked out above or the camera's own, turned into degrees and back,
    // so "verticalFov" survives when "fov" is absent.
    c->fov = o.Float("fov", c->fov / kRadPerDeg, 0.01, 179.99) * kRadPerDeg;
    c->isOrtho = o.Bool("orthographic", false);
    c->tdist = o.Float("targetDistance", c->tdist, 1e-6);
    if (auto clip = o.Get("clip")) {
      JsonObject co(*clip, "{\"near\", \"far\"}");
      c->manualClip = 1;
      c->hither = co.Float("near", c->hither, 0);
      c->yon = co.Float("far", c->yon, 0);
      // Equal distances are refused, as nothing could lie between them. The ranges below may be
      // equal.
      if (c->yon <= c->hither) clip->Fail("the far clipping distance must lie beyond the near one");
      co.Done();
    }
    if (auto ranges = o.Get("ranges")) {
      JsonObject ro(*ranges, "{\"near\", \"far\"}");
      c->nearRange = ro.Float("near", c->nearRange, 0);
      c->farRange = ro.Float("far", c->farRange, 0);
      if (c->farRange < c->nearRange) ranges->Fail("the far range lies before the near range");
      ro.Done();
    }
  }

  // Near and far attenuation share this. Without the field the light keeps its settings; with it,
  // attenuation is on unless "on" says otherwise, so {"end": 50} alone is enough to use it.
  void AttenuationValue(JsonObject& o, const char* key, int& use, float& start, float& end) {
    auto v = o.Get(key);
    if (!v) return;
    JsonObject a(*v, "{\"start\", \"end\", \"on\"}");
    use = a.Bool("on", true);
    start = a.Float("start", start, 0);
    end = a.Float("end", end, 0);
    if (end < start) v->Fail("the attenuation ends before it starts");
    a.Done();
  }

  void Light(JsonObject& o, INode* node, int type) {
    auto* l = new GenLight(type);
    node->SetObjectRef(l);
    l->on = o.Bool("on", true);
    l->color = o.Rgb("color", l->color, true);
    l->multiplier = o.Float("multiplier", l->multiplier);
    // A directional light's beam has no upper limit here, while for the other types both values
    // stop at 180.
    if (type == DIRECT_LGT) {
      l->hotspot = o.Float("hotspot", l->hotspot, 0);
      l->falloff = o.Float("falloff", l->falloff, 0);
    } else {
      l->hotspot = o.Float("hotspot", l->hotspot, 0, 180);
      l->falloff = o.Float("falloff", l->falloff, 0, 180);
    }
    l->shape = o.Choice("shape", "circle", {"circle", "rectangle"}) == "rectangle" ? RECT_LIGHT
                                                                                   : CIRCLE_LIGHT;
    l->aspect = o.Float("aspect", l->aspect, 0.001, 1000);
    l->overshoot = o.Bool("overshoot", false);
    AttenuationValue(o, "nearAttenuation", l->useNearAtten, l->nearAttenStart, l->nearAttenEnd);
    AttenuationValue(o, "farAttenuation", l->useAtten, l->attenStart, l->attenEnd);
    const std::string decay = o.Choice("decay", "none", {"none", "inverse", "inverseSquare"});
    l->decay = decay == "inverse" ? DECAY_INV : decay == "inverseSquare" ? DECAY_INVSQ : DECAY_NONE;
    l->decayStart = o.Float("decayStart", l->decayStart, 0);
    l->affectDiffuse = o.Bool("affectDiffuse", true);
    l->affectSpecular = o.Bool("affectSpecular", true);
    if (auto sh = o.Get("shadows")) {
      // A boolean sets only the switch and keeps the light's shadow type and map settings. An
      // object switches shadows on by default and uses raytraced ones unless it says "map".
      if (sh->IsBool()) {
        l->castShadows = sh->Bool();
      } else {
        JsonObject so(*sh, "true, false or a shadow object");
        l->castShadows = so.Bool("cast", true);
        l->shadowType = so.Choice("type", "raytraced", {"raytraced", "map"}) == "map"
                            ? SHADOW_MAP
                            : SHADOW_RAYTRACED;
        l->mapSize = so.Int("mapSize", l->mapSize, 8, 8192);
        l->mapBias = so.Float("mapBias", l->mapBias, 0);
        l->mapRange = so.Float("mapRange", l->mapRange, 0);
        l->absMapBias = so.Bool("absoluteBias", false);
        l->shadowBiasSetting = so.Int("biasSetting", l->shadowBiasSetting);
        so.Done();
      }
    }
    auto include = o.Get("include");
    auto exclude = o.Get("exclude");
    if (include && exclude)
      include->Fail("a light has an include list or an exclude list, not both");
    if (include || exclude)
      ListValue(include ? *include : *exclude, include.has_value(), l->exclList);
    if (auto p = o.Get("projector")) l->SetProjMap(MapValue(*p));
    if (auto keys = o.Get("multiplierKeys")) {
      // The track starts from the multiplier read above, so that field has to be read first.
      auto* track = new FloatControl(l->multiplier);
      l->SetMultiplierTrack(track);
      Keys(*keys, [&](TimeValue at, const JsonValue& value, KeyInterp i) {
        track->AddKey(at, value.Float(), i);
      });
    }
    if (auto soft = o.Get("softShadow")) {
      // The soft-shadow helper the renderer finds below the light's node.
      // Its node owns it before its settings are read, so a refused setting frees it with the
      // scene.
      auto* h = new SoftShadowHelper();
      NewNode(node, std::string(node->GetName()) + ".SoftShadow", h);
      JsonObject so(*soft, "a soft-shadow object");
      SoftShadowValue(so, h->settings);
      so.Done();
    }
  }

  // Fills a light's list of nodes, as an include or an exclude list. A plain array affects both
  // illumination and shadows; the object form can switch either off.
  void ListValue(const JsonValue& v, bool include, ExclList& list) {
    std::vector<JsonValue> names;
    bool illum = true, shadows = true;
    if (v.IsArray()) {
      names = v.Items();
    } else {
      JsonObject o(v, "an array of node names or {\"nodes\", \"illumination\", \"shadows\"}");
      names = o.Require("nodes").Items();
      illum = o.Bool("illumination", true);
      shadows = o.Bool("shadows", true);
      o.Done();
    }
    list.flags = 0;
    list.SetFlag(NT_INCLUDE, include);
    list.SetFlag(NT_AFFECT_ILLUM, illum);
    list.SetFlag(NT_AFFECT_SHADOWCAST, shadows);
    for (const JsonValue& n : names) list.names.AddName(n.String().c_str());
    // Keeps a pointer into the light, which stays valid because the node already owns the light.
    // The names are looked up later by ResolveNodeLinks.
    lightLists_.emplace_back(&list, names);
  }

  // Shared by the "softShadow" object and the field of a light. The limit of 65535 makes the casts
  // to 16 bits lossless.
  void SoftShadowValue(JsonObject& o, SoftShadowSettings& s) {
    s.size = o.Float("size", s.size, 0);
    s.enable = o.Bool("enable", true) ? 1 : 0;
    s.threshold = uint16_t(o.Int("threshold", s.threshold, 0, 65535));
    s.maxLevel = uint16_t(o.Int("maxLevel", s.maxLevel, 0, 65535));
  }

  // --- Files ---------------------------------------------------------------------------------

  // A file name with its variables expanded, relative to base (the scene file's directory).
  std::string ExpandFile(const JsonValue& v) { return ExpandFile(v, dir_); }
  std::string ExpandFile(const JsonValue& v, const std::string& base) {
    std::string unset;
    const std::string p = ExpandPath(v.String(), base, &unset);
    // An unset variable is reported before the empty check, because it may be the very reason the
    // name came out empty.
    if (!unset.empty())
      v.Fail("environment variable " + unset + " is not set (write ${" + unset +
             ":-default} for a default)");
    if (p.empty()) v.Fail("expected a file name");
    return p;
  }

  void AddSearchPath(const std::string& d) {
    // A directory already listed keeps its place, because the order is the order of the search.
    if (std::find(out_.searchPaths.begin(), out_.searchPaths.end(), d) == out_.searchPaths.end())
      out_.searchPaths.push_back(d);
  }

  // path_ is used in messages, dir_ as the base for relative file names.
  std::string path_, dir_;
  LoadedScene& out_;
  Scene& scene_;
  int ticks_ = 160;
  int anonymous_ = 0;
  int nesting_ = 0;  // maps and materials being built (NestingGuard)
  std::map<INode*, JsonValue> nodePlaces_;
  // Empty until the section has been read, and it stays so if the file has none. The lookups test
  // for that before they use it.
  std::optional<JsonObject> mapDefs_, materialDefs_;
  std::map<std::string, Texmap*> maps_;
  std::map<std::string, Mtl*> materials_;
  // Names whose definitions are being built right now. Finding one here again means that it
  // contains itself.
  std::set<std::string> building_;
  std::map<std::string, INode*> named_;
  std::vector<Link> links_;
  std::set<INode*> importNodes_;
  // The pointers lead into lights owned by the scene, so the lights must live until
  // ResolveNodeLinks has run.
  std::vector<std::pair<ExclList*, std::vector<JsonValue>>> lightLists_;
  std::optional<JsonValue> selectedPlace_;
  ObjectKeeper keep_;  // named and inline maps and materials until the scene refers to them
};

}  // namespace

// Reads the text into out, whose scene must exist. The loader writes into it as it goes, so after
// an exception out is partly filled and should be dropped. path serves for messages and as the
// base of relative file names.
void LoadVscene(const std::string& path, const std::string& text, LoadedScene& out,
                const LoadOptions& options) {
  const nlohmann::json doc = ParseJson(text, path);
  // doc is declared before the loader and so outlives the JSON values the loader holds.
  Loader loader(path, out);
  loader.Load(doc);
}

}  // namespace veltra::app
