// `veltra render [SCENE]`: loads the scene (the built-in demo without one), applies the command
// line on top of the scene's settings, checks everything before anything is written, optionally
// writes the saved scene, renders the frames and prints a summary. docs/cli.md is the reference.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/plugin_loader.h"

namespace veltra::app {

// The render command's options as the command line gives them (empty / unset: not given).
struct RenderRequest {
  std::string scene;  // empty: the built-in demo scene
  std::string output;
  std::string frames;
  std::string framesFromEnv;
  int chunk = 1;
  long long indexBase = 0;
  std::string size;               // WxH
  std::vector<std::string> sets;  // name=value
  std::string gbuffer;            // z,normal,...
  std::optional<int> threads;
  std::string region;    // x0,y0,x1,y1
  std::string lines;     // FROM-TO
  std::string band;      // K/N: band K of N of every frame, into band files
  std::string blowup;    // x0,y0,x1,y1
  std::string selected;  // NAME,...
  std::string fields;    // odd|even|none
  bool network = false;
  std::string videoCheck;         // ntsc|pal[:flag|luma|saturation]|off
  std::optional<int> superBlack;  // threshold
  bool renderHidden = false;
  bool forceTwoSided = false;
  bool environmentAlpha = false;
  bool noBackgroundAntialias = false;
  bool noDisplacement = false;
  bool materialEditor = false;
  std::optional<float> materialEditorTiling;
  bool materialEditorAntialias = false;
  std::optional<float> frameRate;
  std::optional<float> pixelAspect;
  std::optional<float> gamma;
  std::string progress = "auto";  // auto|bar|lines|openjd|none
  std::string statsJson;
  bool check = false;
  bool strict = false;
  std::string missingMaps = "continue";
  std::vector<std::string> searchPaths;
  bool skipExisting = false;
  std::string saveScene;
  std::string renderer;  // renderer class name
  std::string camera;    // the camera (or light) node to render from
  int pngDepth = 8;
  std::string pngAlpha;  // "on", "off" or empty: the scene's output setting
  std::string exrPixel = "half";
  bool quiet = false;
};

// Runs the command; "Saved:" lines and OpenJD lines go to out, messages, progress and the
// summary to err (errTty: err is a terminal). Returns the exit code.
int RunRender(const RenderRequest& request, const PluginLoadReport& plugins, std::ostream& out,
              std::ostream& err, bool errTty);

}  // namespace veltra::app
