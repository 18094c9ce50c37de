// A render job as the host runs it: create the renderer through its class descriptor, give it
// its stored settings, Open it on the scene, Render each frame into the output bitmap, write each
// frame to its file, Close it.
//
// The veltra command builds the scene (a scene file, or the built-in demo) and calls RunJob; the
// job does not print its errors, it returns them with the exit code the command ends with.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/plugin_loader.h"
#include "host/scene.h"
#include "output/image_output.h"

namespace veltra::app {

// Exit codes of the veltra command.
constexpr int kExitDone = 0;
constexpr int kExitBadInput = 1;   // the message names what is wrong with the input
constexpr int kExitStopped = 2;    // the user stopped the render
constexpr int kExitRenderFailed = 3;

struct JobOptions {
  ImageOutputOptions image;
  // Where "Saved: <path>" goes after each frame file is in place (null: standard output).
  std::ostream* out = nullptr;
  // The progress callback handed to Render (null: none). When the renderer stops a frame after
  // this callback answered RENDPROG_ABORT, the job counts as stopped by the user.
  RendProgressCallback* progress = nullptr;
};

struct JobResult {
  int exitCode = kExitDone;
  std::string message;               // what went wrong (empty when done)
  std::vector<std::string> written;  // the files written, in frame order
};

// Renders `frames` (frame numbers of the scene's animation) of scene with the renderer class.
// The output settings give the size, aspect, gamma, G-buffer channels, render settings and the
// file pattern (output.outputName; see FramePath). The scene's renderer settings apply first as
// stored chunks (the renderer's Load), then by name (its I_PARAMETER_NAMES interface).
JobResult RunJob(Scene& scene, ClassDesc* rendererClass, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options);

// The first public renderer class among the loaded libraries, in load order; null when none.
ClassDesc* FirstPublicRenderer(const PluginLoadReport& report);

}  // namespace veltra::app
