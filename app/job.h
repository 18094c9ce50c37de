// A render job as the host runs it: create the renderer through its class descriptor, give it
// its stored settings and its settings by name, Open it on the scene, Render each frame into the
// output bitmap, write each frame to its file, Close it.
//
// The veltra command builds the scene (a scene file, or the built-in demo) and calls RunJob; the
// job does not print its errors, it returns them with the exit code the command ends with. What
// it prints is one "Saved: <path>" line per frame file once the file is in place (and
// "Skipped: <path> (exists)" with skipExisting).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_loader.h"
#include "host/scene.h"
#include "loaders/loaded_scene.h"
#include "output/image_output.h"

namespace veltra::app {

// Exit codes of the veltra command.
constexpr int kExitDone = 0;
constexpr int kExitBadInput = 1;  // the message names what is wrong with the input, or the
                                  // output file that cannot be written and why
constexpr int kExitStopped = 2;   // the user stopped the render
constexpr int kExitRenderFailed = 3;

// How the renderer's "Missing Maps" dialog is answered.
enum class MissingMapsAnswer { Continue, Cancel };

// What a finished (or skipped) frame reports.
struct FrameReport {
  int frame = 0;
  std::string path;
  bool skipped = false;
  double seconds = 0.0;  // Render only
  double writeSeconds = 0.0;
  // The renderer's statistics after the frame (I_RENDER_STATISTICS), in its order.
  std::vector<std::pair<std::string, double>> statistics;
};

struct JobOptions {
  ImageOutputOptions image;
  // Where "Saved: <path>" goes after each frame file is in place (null: standard output).
  std::ostream* out = nullptr;
  // The progress callback handed to Render (null: none). When the renderer stops a frame after
  // this callback answered RENDPROG_ABORT, the job counts as stopped by the user.
  RendProgressCallback* progress = nullptr;
  // Frames whose file exists already are not rendered again.
  bool skipExisting = false;
  MissingMapsAnswer missingMaps = MissingMapsAnswer::Continue;
  // Asked after each frame file is written: true ends the job as stopped by the user (a stop
  // that came after the renderer's last progress poll, or during the write).
  std::function<bool()> stopRequested;
  // Called before each frame is rendered: its position in the job, the job's frame count, the
  // frame number.
  std::function<void(int index, int count, int frame)> onFrameStart;
  // Called when the renderer has rendered a frame (not stopped, failed or refused for missing
  // maps), before its file is written.
  std::function<void()> onFrameRendered;
  // A job that writes each frame somewhere else than its frame file (a band of a farm task): the
  // file for a frame's file, and what writes the rendered bitmap there. skipExisting then also
  // skips the frames whose frame file exists.
  std::function<std::string(int frame, const std::string& framePath)> fileFor;
  std::function<bool(const Bitmap& bm, int frame, double renderSeconds, const std::string& path,
                     std::string* error)>
      writeFile;
  // Set: each rendered frame goes to it instead of a file (nothing is written, the output name
  // is not checked on disk, no "Saved:" line); false with a message fails the job as bad input.
  std::function<bool(const Bitmap& bm, std::string* error)> takeFrame;
};

struct JobResult {
  int exitCode = kExitDone;
  std::string message;               // what went wrong (empty when done)
  std::vector<std::string> written;  // the files written, in frame order
  std::vector<FrameReport> frames;   // every frame rendered or skipped, in order
  double openSeconds = 0.0, closeSeconds = 0.0;
  // The renderer's statistics after Close (buffers that count their memory as they are freed
  // have counted it by then).
  std::vector<std::pair<std::string, double>> closeStatistics;
};

struct RendererDeleter {
  void operator()(Renderer* r) const;
};
using RendererPtr = std::unique_ptr<Renderer, RendererDeleter>;

// A new renderer of the class; null with a message when the class is no renderer or makes none.
RendererPtr CreateRenderer(ClassDesc* rendererClass, std::string* error);
// Loads stored settings (chunks written by a renderer of the same class); name is used in
// messages. False with the reader's message, or with the refusal of one of the renderer's
// post-load rules (a value that reads fine but that the renderer will not take).
bool LoadRendererChunks(Renderer& renderer, const std::vector<uint8_t>& chunks,
                        const std::string& name, std::string* error);
// Applies settings by name through the renderer's I_PARAMETER_NAMES, in order; a refused one
// gives "<place>: <the renderer's message>".
bool ApplyRendererSettings(Renderer& renderer, const std::vector<RendererSetting>& settings,
                           std::string* error);

// Renders `frames` (frame numbers of the scene's animation) of scene with the renderer, which
// already holds its settings. The output settings give the size, aspect, gamma, G-buffer
// channels, render settings and the file pattern (output.outputName; see FramePath).
JobResult RunJob(Scene& scene, Renderer& renderer, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options);

// The same with a new renderer of the class, given the scene's renderer settings: first as
// stored chunks (the renderer's Load), then by name (its I_PARAMETER_NAMES interface).
JobResult RunJob(Scene& scene, ClassDesc* rendererClass, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options);

// Checks the output settings before anything is created; an empty message means all is well.
std::string CheckOutput(const OutputSettings& output, const std::vector<int>& frames);

// The first public renderer class among the loaded libraries, in load order; null when none.
ClassDesc* FirstPublicRenderer(const PluginLoadReport& report);

// The view of a node whose camera is orthographic, as the parallel view the host passes to the
// renderer (the renderer takes every camera node for a perspective one); false for other nodes.
bool OrthographicView(INode* node, TimeValue t, ViewParams& view);

}  // namespace veltra::app
