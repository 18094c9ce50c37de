// A scene as the veltra command loaded it: the host scene plus what the command needs around it
// (the file it came from, the texture search paths, the renderer settings by name with the place
// each came from, the renderer a saved scene names).
//
// Every loader (native .vscene, OBJ, glTF, saved .vsb, the built-in demo) fills one; the render
// command applies the command line on top and runs the job.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/scene.h"
#include "loaders/vertical_view.h"

namespace veltra::app {

// A renderer setting by name, and where it was given ("scene.vscene: /renderer/samplesPerPixel",
// "--set samplesPerPixel=4") for messages.
struct RendererSetting {
  std::string name;
  std::string value;
  std::string place;
};

struct LoadedScene {
  std::unique_ptr<Scene> scene = std::make_unique<Scene>();
  std::string file;  // the scene file (empty for the demo scene)
  // Directories texture files are looked for in, in order (absolute).
  std::vector<std::string> searchPaths;
  std::vector<RendererSetting> rendererSettings;
  // The renderer class a saved scene was saved with.
  std::optional<Class_ID> rendererClass;
  std::string rendererName;
  // What the loader noticed but accepted (shown as warnings).
  std::vector<std::string> warnings;
  // Cameras to fit to the final image shape (FitVerticalViews).
  std::vector<VerticalView> verticalViews;
};

struct LoadOptions {
  // Extra texture search paths (after the scene file's directory), from --search-path.
  std::vector<std::string> searchPaths;
};

}  // namespace veltra::app
