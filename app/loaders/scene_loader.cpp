/*
 * Loads a scene file, or the built-in demo, into a LoadedScene. The file is read whole, then goes
 * to one of three readers: saved scene, mesh import or JSON scene, tried in that order. Each
 * successful path ends in FinishSearchPaths, which needs the complete scene because it hands the
 * merged list to the bitmap maps that exist by then. Input that no reader claims ends in a
 * SceneError.
 */
#include "loaders/scene_loader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/scene_io.h"
#include "loaders/json_reader.h"
#include "loaders/mesh_import.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"
#include "loaders/vscene_loader.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::error_code ec;
  // The error_code overloads keep filesystem exceptions out, so these failures reach the caller as
  // SceneError. Directories are refused separately because opening one as a stream can succeed on
  // some platforms.
  if (!fs::exists(path, ec)) throw SceneError(path + ": scene file not found");
  if (fs::is_directory(path, ec)) throw SceneError(path + ": is a directory, not a scene file");
  std::ifstream f(path, std::ios::binary);
  if (!f) throw SceneError(path + ": cannot open the scene file");
  // Stream buffer iterators copy every byte, white space included. An empty file gives an empty
  // vector here and is left to the readers to judge.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw SceneError(path + ": cannot read the scene file");
  return bytes;
}

void AddPath(std::vector<std::string>& paths, const std::string& p) {
  // Paths are made absolute against the current directory and normalized before they are compared,
  // so "tex" and "./tex" count as one. A repeated path keeps its earlier, higher-ranking place.
  const std::string abs = fs::absolute(p).lexically_normal().string();
  if (std::find(paths.begin(), paths.end(), abs) == paths.end()) paths.push_back(abs);
}

// Search paths in order: first, what the loader found (the scene directory, imported files'
// directories, a saved scene's own list), then the command line's.
void FinishSearchPaths(LoadedScene& s, std::vector<std::string> first, const LoadOptions& options) {
  // With first {/s}, a scene list {/s/tex} and options {/s, /lib}, the result is /s, /s/tex, /lib:
  // the second /s is dropped.
  for (const std::string& p : s.searchPaths) AddPath(first, p);
  for (const std::string& p : options.searchPaths) AddPath(first, p);
  s.searchPaths = first;
  ApplySearchPaths(*s.scene, s.searchPaths);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LoadedScene LoadSceneFile(const std::string& path, const LoadOptions& options) {
  // Starts out with a scene of its own: the mesh and JSON branches fill it, while the saved-scene
  // branch replaces it.
  LoadedScene s;
  s.file = path;
  const std::string ext = Lower(fs::path(path).extension().string());
  // Made absolute before the parent is taken, since a bare "a.obj" has an empty parent path.
  const std::string dir = fs::absolute(fs::path(path)).parent_path().lexically_normal().string();
  const std::vector<uint8_t> bytes = ReadBytes(path);

  // Tested first, and by content as well as by name, so a saved scene is recognised under another
  // extension. A .vsb file with other content also goes to LoadScene, whose message then explains
  // the failure.
  if (ext == ".vsb" || LooksLikeSavedScene(bytes)) {
    SavedSceneInfo info;
    std::string error;
    std::unique_ptr<Scene> scene = LoadScene(bytes, path, &info, &error);
    if (!scene) throw SceneError(error);
    s.scene = std::move(scene);
    // A default Class_ID means the file names no renderer; the fields of s then keep their initial
    // values.
    if (info.rendererClass != Class_ID()) {
      s.rendererClass = info.rendererClass;
      s.rendererName = info.rendererName;
    }
    for (const auto& [name, value] : s.scene->rendererSettings)
      s.rendererSettings.push_back(
          {name, value, path + ": renderer setting " + name + "=" + value});
    // The settings now live in s, each with a text telling where it came from, so the scene's own
    // copy is emptied to leave a single source.
    s.scene->rendererSettings.clear();
    // The saved scene's own list first: it was complete where the scene was saved.
    s.searchPaths = info.searchPaths;
    AddPath(s.searchPaths, dir);
    FinishSearchPaths(s, {}, options);
    return s;
  }

  const MeshFormat mesh = MeshFormatOf(path);
  if (mesh != MeshFormat::Unknown) {
    ImportSettings settings;
    // The importer gets the aspect of the default output, because the image shape held in the file
    // is known only after the import.
    settings.aspect = float(s.scene->output.width) / float(s.scene->output.height);
    ImportReport report;
    ImportMeshFile(path, s.scene->Root(), settings, report);
    s.warnings = report.warnings;
    // The file's camera shape gives the image height for the default width.
    if (report.imageAspect > 0)
      s.scene->output.height =
          int(std::clamp(std::lround(s.scene->output.width / report.imageAspect), 1L, 65536L));
    // The output height has to be final before the views are fitted to it. At width 640 a reported
    // aspect of 1.6 has given height 400; the clamp above keeps extreme aspects between 1 and
    // 65536.
    s.verticalViews = report.verticalViews;
    FitVerticalViews(s.verticalViews, s.scene->output);
    // The first imported camera becomes the view; without one, viewNode is left as it was.
    if (!report.cameras.empty()) s.scene->viewNode = report.cameras.front();
    FinishSearchPaths(s, report.textureDirectories, options);
    return s;
  }

  if (ext == ".vscene" || ext == ".json") {
    // Parses the bytes already in memory. The scene's directory then leads the search list, ahead
    // of paths the loader itself added.
    LoadVscene(path, std::string(bytes.begin(), bytes.end()), s, options);
    FinishSearchPaths(s, {dir}, options);
    return s;
  }
  throw SceneError(path + ": unknown scene type \"" + ext +
                   "\" (use .vscene, .obj, .gltf, .glb, .vsb or a format assimp reads: .3ds, .ply, "
                   ".stl, .dae, .fbx, ...)");
}

LoadedScene DemoScene(const LoadOptions& options) {
  // The demo is edited as a JSON document and then loaded like a scene file, so both share one
  // code path. A syntax error in the text would surface as the JSON library's exception, not as a
  // SceneError.
  nlohmann::json doc = nlohmann::json::parse(DemoSceneText());
  LoadedScene s;
  // Without the raytrace material plug-in the spheres get standard materials that look alike
  // (without the traced reflection and refraction).
  if (!ClassDirectory::Instance().FindByName(MATERIAL_CLASS_ID, "Veltra")) {
    s.warnings.push_back(
        "the raytrace material plug-in is not loaded: the demo's glass and mirror are standard "
        "materials");
    // The assignment replaces the whole entry, so keys of the plug-in material such as
    // indexOfRefraction disappear with it. The nodes refer to materials by name and need no
    // change, as long as "glass" and "mirror" keep their names.
    doc["materials"]["glass"] = {{"type", "standard"},
                                 {"diffuse", {0.05, 0.05, 0.05}},
                                 {"opacity", 0.3},
                                 {"shininess", 0.8},
                                 {"shininessStrength", 0.9}};
    doc["materials"]["mirror"] = {{"type", "standard"},
                                  {"diffuse", {0.6, 0.6, 0.65}},
                                  {"shininess", 0.8},
                                  {"shininessStrength", 0.9},
                                  {"shading", "metal"}};
  }
  LoadVscene("(built-in demo scene)", doc.dump(), s, options);
  // There is no scene directory to put first: the list holds what LoadVscene left in s, then the
  // command line's paths.
  FinishSearchPaths(s, {}, options);
  return s;
}

// Points to a string literal, valid for the whole run and not to be freed. The two spheres stand
// on z = 0 because their height equals their radius, 22; change both together. DemoScene looks up
// "materials", "glass" and "mirror" by these exact keys.
const char* DemoSceneText() {
  return R"({
  "version": 1,
  "description": "The built-in demo scene: glass and mirror spheres and a teapot on a checker floor.",
  "output": {"size": [640, 480], "file": "demo.png", "alpha": false},
  "renderer": {"antiAliasing": true, "samplesPerPixel": 3},
  "environment": {"background": [0.18, 0.22, 0.3], "ambient": [0.08, 0.08, 0.1]},
  "maps": {
    "floorChecker": {"type": "checker", "color1": [0.85, 0.85, 0.8], "color2": [0.15, 0.15, 0.18],
                     "tiling": [8, 8]}
  },
  "materials": {
    "floor": {"type": "standard", "diffuse": [0.8, 0.8, 0.8], "shininessStrength": 0.0,
              "maps": {"diffuse": "floorChecker"}},
    "teapot": {"type": "standard", "shading": "blinn", "diffuse": [0.75, 0.22, 0.12],
               "ambient": [0.75, 0.22, 0.12], "specular": [1, 1, 1], "shininess": 0.55,
               "shininessStrength": 0.7},
    "glass": {"type": "veltra", "diffuse": [0.02, 0.02, 0.02], "ambient": [0, 0, 0],
              "refractColor": [0.92, 0.95, 0.95], "reflectColor": [0.08, 0.08, 0.08],
              "indexOfRefraction": 1.5, "shininess": 0.85, "shininessStrength": 1.0},
    "mirror": {"type": "veltra", "diffuse": [0.03, 0.03, 0.03], "ambient": [0, 0, 0],
               "reflectColor": [0.88, 0.88, 0.9], "shininess": 0.8, "shininessStrength": 0.8}
  },
  "nodes": [
    {"name": "Floor", "object": {"type": "plane", "length": 360, "width": 360}, "material": "floor"},
    {"name": "Teapot", "position": [0, 35, 0], "rotation": [0, 0, -30],
     "object": {"type": "teapot", "radius": 24, "segments": 6}, "material": "teapot"},
    {"name": "Glass", "position": [-48, -15, 22], "object": {"type": "sphere", "radius": 22, "segments": 48},
     "material": "glass"},
    {"name": "Mirror", "position": [48, -15, 22], "object": {"type": "sphere", "radius": 22, "segments": 48},
     "material": "mirror"},
    {"name": "Key Light", "position": [-160, -220, 260],
     "object": {"type": "omni", "multiplier": 0.9, "shadows": {"type": "raytraced"}}},
    {"name": "Fill Light", "position": [220, -120, 160],
     "object": {"type": "omni", "multiplier": 0.45, "color": [0.9, 0.95, 1.0], "shadows": {"type": "raytraced"}}},
    {"name": "Camera", "position": [0, -235, 105], "target": [0, 5, 16],
     "object": {"type": "camera", "fov": 45}}
  ],
  "camera": "Camera"
}
)";
}

}  // namespace veltra::app
