#include "render_command.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "band.h"
#include "frames.h"
#include "host/core.h"
#include "host/image_io.h"
#include "host/scene_io.h"
#include "host/storage.h"
#include "job.h"
#include "loaders/json_reader.h"
#include "loaders/scene_build.h"
#include "loaders/scene_error.h"
#include "loaders/scene_loader.h"
#include "output/frame_path.h"
#include "progress.h"
#include "settings_command.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// The most worker threads the Veltra renderer renders a band on.
constexpr int kRendererMaxThreads = 16;

// A refused command-line value: "--size: expected WxH (like 640x480), not "abc"".
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A job that cannot start for a fault of the renderer, not of the input (exit 3).
struct RendererError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t a = 0;
  while (true) {
    const size_t b = s.find(sep, a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

bool ToInt(const std::string& s, long long lo, long long hi, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (*end || x < lo || x > hi) return false;
  v = int(x);
  return true;
}

// The readers of the options' values: false for a value the option does not take.

bool ReadSize(const std::string& text, int& w, int& h) {
  const std::vector<std::string> p = Split(text, 'x');
  return p.size() == 2 && ToInt(p[0], 1, 65536, w) && ToInt(p[1], 1, 65536, h);
}

// x0,y0,x1,y1 with x0 <= x1 and y0 <= y1.
bool ReadRect(const std::string& text, int v[4]) {
  const std::vector<std::string> p = Split(text, ',');
  bool ok = p.size() == 4;
  for (int i = 0; ok && i < 4; ++i) ok = ToInt(p[size_t(i)], 0, 65535, v[i]);
  return ok && v[2] >= v[0] && v[3] >= v[1];
}

// FROM-TO with FROM <= TO.
bool ReadLines(const std::string& text, int& from, int& to) {
  const std::vector<std::string> p = Split(text, '-');
  return p.size() == 2 && ToInt(p[0], 0, 65535, from) && ToInt(p[1], 0, 65535, to) && to >= from;
}

// The G-buffer channels of a name list; the first unknown name in *unknown.
bool ReadChannels(const std::string& text, ULONG& mask, std::string* unknown) {
  mask = 0;
  for (const std::string& name : Split(text, ',')) {
    ULONG bit = 0;
    if (!GBufferChannelByName(name, bit)) {
      if (unknown) *unknown = name;
      return false;
    }
    mask |= bit;
  }
  return true;
}

struct VideoCheck {
  bool on = false;
  int standard = NTSC;
  int method = -1;  // -1: the scene's correction method
};

// ntsc|pal[:flag|luma|saturation], or off.
bool ReadVideoCheck(const std::string& text, VideoCheck& v) {
  const std::vector<std::string> p = Split(text, ':');
  if (p[0] == "off" && p.size() == 1) return true;
  if ((p[0] != "ntsc" && p[0] != "pal") || p.size() > 2) return false;
  v.on = true;
  v.standard = p[0] == "pal" ? PAL : NTSC;
  if (p.size() == 1) return true;
  if (p[1] == "flag")
    v.method = VID_CORRECT_FLAG;
  else if (p[1] == "luma")
    v.method = VID_CORRECT_LUMA;
  else if (p[1] == "saturation")
    v.method = VID_CORRECT_SAT;
  else
    return false;
  return true;
}

bool OneOf(const std::string& v, std::initializer_list<const char*> choices) {
  for (const char* c : choices)
    if (v == c) return true;
  return false;
}

// The image size the command renders: --size, else the scene's.
void ImageSize(const RenderRequest& q, const OutputSettings& o, int& w, int& h) {
  w = o.width;
  h = o.height;
  if (!q.size.empty()) ReadSize(q.size, w, h);
}

// A rectangle option's value inside the image ("" when it is fine).
std::string RectProblem(const char* option, const std::string& text, const RenderRequest& q,
                        const OutputSettings& o) {
  int v[4];
  if (!ReadRect(text, v))
    return std::string(option) +
           ": expected x0,y0,x1,y1 with x0 <= x1 and y0 <= y1 (like 0,0,99,49), not \"" + text +
           "\"";
  int w = 0, h = 0;
  ImageSize(q, o, w, h);
  if (v[2] >= w || v[3] >= h)
    return std::string(option) + ": " + text + " reaches outside the " + std::to_string(w) + "x" +
           std::to_string(h) + " image";
  return "";
}

// When an option's value is checked: on the command line alone (before the scene is loaded, so a
// typo costs no load); against the scene's output settings, before the command line goes onto
// them; against the final output settings once the renderer is chosen; once the renderer holds
// its settings.
enum class CheckStage { CommandLine, SceneOutput, RendererChosen, RendererSet };

// One check of an option's value: the option it checks (every message starts with it), when, and
// the message when it fails ("" when the value is fine). o is null at CheckStage::CommandLine.
struct OptionCheck {
  const char* option;
  CheckStage stage;
  std::string (*problem)(const RenderRequest& q, const OutputSettings* o);
};

// Every check of the options' values and of how they go together, in the order they are made.
const OptionCheck kOptionChecks[] = {
    {"--missing-maps", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return OneOf(q.missingMaps, {"continue", "cancel"})
                  ? std::string()
                  : "--missing-maps: expected continue or cancel, not \"" + q.missingMaps + "\"";
     }},
    {"--chunk", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return std::string(q.chunk < 1 ? "--chunk: expected at least 1 frame per task" : "");
     }},
    {"--png-depth", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return std::string(q.pngDepth != 8 && q.pngDepth != 16 ? "--png-depth: expected 8 or 16"
                                                              : "");
     }},
    {"--exr-pixel", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return std::string(
           OneOf(q.exrPixel, {"half", "float"}) ? "" : "--exr-pixel: expected half or float");
     }},
    {"--png-alpha", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return q.pngAlpha.empty() || OneOf(q.pngAlpha, {"on", "off"})
                  ? std::string()
                  : "--png-alpha: expected on or off, not \"" + q.pngAlpha + "\"";
     }},
    {"--band", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       BandSpec band;
       std::string why;
       if (!q.band.empty() && !ParseBand(q.band, band, &why)) return why;
       return std::string();
     }},
    {"--band", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool part =
           !q.region.empty() || !q.blowup.empty() || !q.selected.empty() || !q.lines.empty();
       return std::string(!q.band.empty() && part
                              ? "--band renders whole lines of the frame: it takes no --region, "
                                "--blowup, --selected or --lines"
                              : "");
     }},
    {"--progress", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       return OneOf(q.progress, {"auto", "bar", "lines", "openjd", "none"})
                  ? std::string()
                  : "--progress: expected auto, bar, lines, openjd or none, not \"" + q.progress +
                        "\"";
     }},
    {"--search-path", CheckStage::CommandLine,
     [](const RenderRequest& q, const OutputSettings*) {
       for (const std::string& p : q.searchPaths) {
         std::error_code ec;
         if (!fs::is_directory(p, ec)) return "--search-path: " + p + " is not a directory";
       }
       return std::string();
     }},
    {"--size", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       int w = 0, h = 0;
       return q.size.empty() || ReadSize(q.size, w, h)
                  ? std::string()
                  : "--size: expected WxH with sides of 1..65536 (like 640x480), not \"" + q.size +
                        "\"";
     }},
    {"--fps", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool bad = q.frameRate && !(*q.frameRate > 0.0f && *q.frameRate <= TIME_TICKSPERSEC);
       return std::string(bad ? "--fps: expected 0.01..4800 frames per second" : "");
     }},
    {"--pixel-aspect", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool bad = q.pixelAspect && !(*q.pixelAspect >= 0.01f && *q.pixelAspect <= 100.0f);
       return std::string(bad ? "--pixel-aspect: expected 0.01..100" : "");
     }},
    {"--gamma", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool bad = q.gamma && !(*q.gamma >= 0.1f && *q.gamma <= 10.0f);
       return std::string(bad ? "--gamma: expected 0.1..10" : "");
     }},
    {"--gbuffer", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       ULONG mask = 0;
       std::string name;
       return q.gbuffer.empty() || ReadChannels(q.gbuffer, mask, &name)
                  ? std::string()
                  : "--gbuffer: unknown channel \"" + name +
                        "\" (channels: " + GBufferChannelNames() + ")";
     }},
    {"--region", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const int kinds = !q.region.empty() + !q.blowup.empty() + !q.selected.empty();
       return std::string(
           kinds > 1 ? "--region, --blowup and --selected each choose the render type: give one"
                     : "");
     }},
    {"--region", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings* o) {
       return q.region.empty() ? std::string() : RectProblem("--region", q.region, q, *o);
     }},
    {"--blowup", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings* o) {
       return q.blowup.empty() ? std::string() : RectProblem("--blowup", q.blowup, q, *o);
     }},
    {"--fields", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       return q.fields.empty() || OneOf(q.fields, {"odd", "even", "none"})
                  ? std::string()
                  : "--fields: expected odd, even or none, not \"" + q.fields + "\"";
     }},
    {"--video-check", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       VideoCheck v;
       return q.videoCheck.empty() || ReadVideoCheck(q.videoCheck, v)
                  ? std::string()
                  : "--video-check: expected ntsc or pal, optionally with :flag, :luma or "
                    ":saturation (or off), not \"" +
                        q.videoCheck + "\"";
     }},
    {"--super-black", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool bad = q.superBlack && (*q.superBlack < 0 || *q.superBlack > 65535);
       return std::string(bad ? "--super-black: expected a threshold of 0..65535" : "");
     }},
    {"--threads", CheckStage::SceneOutput,
     [](const RenderRequest& q, const OutputSettings*) {
       const bool bad = q.threads && (*q.threads < 0 || *q.threads > 1024);
       return std::string(bad ? "--threads: expected 0 (every processor) to 1024" : "");
     }},
    {"--set", CheckStage::RendererChosen,
     [](const RenderRequest& q, const OutputSettings*) {
       for (const std::string& set : q.sets) {
         const size_t eq = set.find('=');
         if (eq == std::string::npos || eq == 0)
           return "--set: expected name=value, not \"" + set + "\"";
       }
       return std::string();
     }},
    {"--lines", CheckStage::RendererChosen,
     [](const RenderRequest& q, const OutputSettings* o) {
       int from = 0, to = 0;
       if (q.lines.empty()) return std::string();
       if (!ReadLines(q.lines, from, to))
         return "--lines: expected FROM-TO with FROM <= TO (like 0-99), not \"" + q.lines + "\"";
       if (to >= o->height)
         return "--lines: line " + std::to_string(to) + " lies below the " +
                std::to_string(o->height) + "-line image";
       return std::string();
     }},
    {"--band", CheckStage::RendererSet,
     [](const RenderRequest& q, const OutputSettings* o) {
       return std::string(!q.band.empty() && o->rend.inMtlEdit
                              ? "--band: the material editor's renders are whole frames"
                              : "");
     }},
};

// Makes the checks of a stage, in order; the first that fails ends the command.
void CheckOptions(CheckStage stage, const RenderRequest& q, const OutputSettings* o) {
  for (const OptionCheck& c : kOptionChecks)
    if (c.stage == stage)
      if (std::string message = c.problem(q, o); !message.empty()) throw UsageError(message);
}

// The command line on top of the scene's output settings (checked at CheckStage::SceneOutput).
void ApplyOutputOptions(const RenderRequest& q, OutputSettings& o) {
  RendParams& r = o.rend;
  if (!q.size.empty()) ReadSize(q.size, o.width, o.height);
  if (q.frameRate) o.frameRate = *q.frameRate;
  if (q.pixelAspect) o.pixelAspect = *q.pixelAspect;
  if (q.gamma) o.gamma = 1.0f / *q.gamma;  // the display gamma; the bitmap holds the exponent
  if (!q.gbuffer.empty()) ReadChannels(q.gbuffer, o.gbufferChannels, nullptr);
  for (const std::string* rect : {&q.region, &q.blowup}) {
    int v[4];
    if (rect->empty() || !ReadRect(*rect, v)) continue;
    r.rendType = rect == &q.region ? RENDTYPE_REGION : RENDTYPE_BLOWUP;
    r.nMinx = v[0];
    r.nMiny = v[1];
    r.nMaxx = v[2];
    r.nMaxy = v[3];
  }
  if (!q.selected.empty()) {
    r.rendType = RENDTYPE_SELECT;
    o.selectedNodes = Split(q.selected, ',');
  }
  if (!q.fields.empty()) {
    r.fieldRender = q.fields != "none";
    r.fieldOrder = q.fields == "odd" ? FIELD_ODD : FIELD_EVEN;
  }
  if (q.network) r.isNetRender = 1;
  if (VideoCheck v; !q.videoCheck.empty() && ReadVideoCheck(q.videoCheck, v)) {
    r.colorCheck = v.on ? 1 : 0;
    if (v.on) r.ntsc_pal = v.standard;
    if (v.method >= 0) r.vidCorrectMethod = v.method;
  }
  if (q.superBlack) {
    r.superBlack = 1;
    r.sbThresh = *q.superBlack;
  }
  if (q.renderHidden) r.rendHidden = 1;
  if (q.forceTwoSided) r.force2Side = 1;
  if (q.environmentAlpha) r.useEnvironAlpha = 1;
  if (q.noBackgroundAntialias) r.dontAntialiasBG = 1;
  if (q.noDisplacement) r.useDisplacement = 0;
  if (q.materialEditor || q.materialEditorTiling || q.materialEditorAntialias) r.inMtlEdit = 1;
  if (q.materialEditorTiling) r.mtlEditTile = *q.materialEditorTiling;
  if (q.materialEditorAntialias) r.mtlEditAA = 1;
  if (q.threads) r.multiThread = *q.threads != 1;
}

// The scene as messages name it.
std::string SceneName(const LoadedScene& s) {
  return s.file.empty() ? std::string("the demo scene") : s.file;
}

// The frames of the job: --frames, else the scene's range; with --frames-from-env the task's
// share of them. A task past the job's last one renders nothing: empty, with the reason in
// *nothing.
std::vector<int> JobFrames(const RenderRequest& q, const LoadedScene& s, std::string* nothing) {
  const OutputSettings& o = s.scene->output;
  std::vector<int> frames;
  std::string error;
  if (!q.frames.empty()) {
    if (!ParseFrameList(q.frames, frames, &error)) throw UsageError("--frames: " + error);
  } else {
    // The scene's range is held to the same rules as --frames.
    const std::string range =
        "the frame range " + std::to_string(o.frameStart) + ".." + std::to_string(o.frameEnd);
    if (o.frameStart < 0) throw SceneError(SceneName(s) + ": " + range + " starts before frame 0");
    if (o.frameEnd < o.frameStart)
      throw SceneError(SceneName(s) + ": " + range + " ends before it starts: no frames to render");
    if (static_cast<long long>(o.frameEnd) - o.frameStart + 1 > static_cast<long long>(kMaxFrames))
      throw SceneError(SceneName(s) + ": " + range + " makes more than " +
                       std::to_string(kMaxFrames) + " frames (give --frames for a part of it)");
    for (int f = o.frameStart; f <= o.frameEnd; ++f) frames.push_back(f);
  }
  if (q.framesFromEnv.empty()) return frames;
  const char* v = std::getenv(q.framesFromEnv.c_str());
  if (!v || !*v)
    throw UsageError("--frames-from-env: the environment variable " + q.framesFromEnv +
                     " is not set");
  char* end = nullptr;
  errno = 0;
  const long long index = std::strtoll(v, &end, 10);
  if (*end || errno == ERANGE)
    throw UsageError("--frames-from-env: " + q.framesFromEnv + "=\"" + v +
                     "\" is not a whole number");
  std::vector<int> task;
  if (!FramesOfTask(frames, index, q.indexBase, q.chunk, task, &error))
    throw UsageError("--frames-from-env: " + error);
  if (task.empty()) *nothing = "--frames-from-env: " + error + ": nothing to render";
  return task;
}

// The view node --camera names: a camera, or a light (a spot renders as the light sees).
INode* ChooseCamera(const std::string& name, Scene& scene) {
  INode* node = nullptr;
  for (INode* n : scene.AllNodes())
    if (n->GetName() && name == n->GetName()) node = n;
  if (node) {
    Object* obj = node->GetObjectRef();
    if (obj && (obj->SuperClassID() == CAMERA_CLASS_ID || obj->SuperClassID() == LIGHT_CLASS_ID))
      return node;
    throw UsageError("--camera: node \"" + name + "\" is not a camera or a light");
  }
  std::string names;
  for (INode* n : CameraNodes(scene))
    names += (names.empty() ? "" : ", ") + std::string(n->GetName() ? n->GetName() : "");
  throw UsageError("--camera: the scene has no camera \"" + name +
                   "\" (cameras: " + (names.empty() ? "none" : names) + ")");
}

// Removes, from the first `count` settings, those the renderer does not describe.
// SCENE.png in the working directory (SCENE.exr when G-buffer channels are asked for).
std::string DefaultOutput(const LoadedScene& s) {
  const std::string ext = s.scene->output.gbufferChannels ? ".exr" : ".png";
  return (s.file.empty() ? std::string("demo") : fs::path(s.file).stem().string()) + ext;
}

// Restores the processor count the job overrode.
struct ProcessorCountScope {
  explicit ProcessorCountScope(std::optional<int> threads) : active(threads && *threads > 1) {
    if (active) SetProcessorCountOverride(*threads);
  }
  ~ProcessorCountScope() {
    if (active) SetProcessorCountOverride(0);
  }
  bool active;
};

std::string Megabytes(double bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
  return buf;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 10 ? "%.2f s" : "%.1f s", s);
  return buf;
}

double Statistic(const std::vector<std::pair<std::string, double>>& stats, const char* name,
                 double def = -1) {
  for (const auto& [n, v] : stats)
    if (n == name) return v;
  return def;
}
double Statistic(const FrameReport& f, const char* name, double def = -1) {
  return Statistic(f.statistics, name, def);
}

// The memory the job's last frame used: what the renderer reported after the frame, or after
// Close when that is more (the coverage buffer counts its blocks as it frees them).
void JobMemory(const JobResult& r, const FrameReport& last, double& octree, double& zbuffer) {
  octree = Statistic(last, "usedOctreeMemory");
  zbuffer =
      std::max(Statistic(last, "usedZbufMemory"), Statistic(r.closeStatistics, "usedZbufMemory"));
}

// False with the message printed when the file cannot be written.
bool WriteStatistics(const std::string& path, const RenderRequest& q, const LoadedScene& s,
                     ClassDesc* renderer, const JobResult& r, double loadSeconds,
                     double totalSeconds, std::ostream& err) {
  nlohmann::ordered_json j;
  j["scene"] = s.file.empty() ? "(built-in demo scene)" : s.file;
  j["renderer"] = renderer && renderer->ClassName() ? renderer->ClassName() : "";
  j["exitCode"] = r.exitCode;
  j["status"] = r.exitCode == kExitDone       ? "done"
                : r.exitCode == kExitStopped  ? "stopped"
                : r.exitCode == kExitBadInput ? "bad input"
                                              : "failed";
  if (!r.message.empty()) j["message"] = r.message;
  j["width"] = s.scene->output.width;
  j["height"] = s.scene->output.height;
  double render = 0, write = 0;
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const FrameReport& f : r.frames) {
    nlohmann::ordered_json fj;
    fj["frame"] = f.frame;
    fj["file"] = f.path;
    fj["skipped"] = f.skipped;
    if (!f.skipped) {
      fj["renderSeconds"] = f.seconds;
      fj["writeSeconds"] = f.writeSeconds;
      nlohmann::ordered_json st = nlohmann::ordered_json::object();
      for (const auto& [n, v] : f.statistics) st[n] = v;
      fj["statistics"] = st;
      render += f.seconds;
      write += f.writeSeconds;
    }
    frames.push_back(fj);
  }
  j["phases"] = {{"loadSeconds", loadSeconds},     {"openSeconds", r.openSeconds},
                 {"renderSeconds", render},        {"writeSeconds", write},
                 {"closeSeconds", r.closeSeconds}, {"totalSeconds", totalSeconds}};
  for (auto it = r.frames.rbegin(); it != r.frames.rend(); ++it) {
    if (it->skipped) continue;
    double oct, zb;
    JobMemory(r, *it, oct, zb);
    nlohmann::ordered_json mem = nlohmann::ordered_json::object();
    if (oct >= 0) mem["octreeBytes"] = oct;
    if (zb >= 0) mem["zbufferBytes"] = zb;
    j["memory"] = mem;
    break;
  }
  j["frames"] = frames;
  const std::string text = j.dump(2) + "\n";
  std::string error;
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  (void)q;
  if (!WriteFileAtomic(path, text.data(), text.size(), &error)) {
    err << "veltra: --stats-json: " << error << "\n";
    return false;
  }
  return true;
}

// What the command has made ready before the job starts.
struct PreparedJob {
  LoadedScene s;
  std::vector<int> frames;
  ClassDesc* rendererClass = nullptr;
  RendererPtr renderer;
  // The renderer's settings: the scene's, and the command line's edits (--set, --lines).
  std::vector<RendererSetting> settings, edits;
  JobOptions job;
};

// The job's options the command line gives before anything is loaded.
void ChooseJobOptions(const RenderRequest& q, JobOptions& job) {
  job.missingMaps =
      q.missingMaps == "cancel" ? MissingMapsAnswer::Cancel : MissingMapsAnswer::Continue;
  job.image.pngDepth = q.pngDepth == 16 ? PngDepth::Bits16 : PngDepth::Bits8;
  job.image.exrPixel = q.exrPixel == "float" ? ExrPixel::Float : ExrPixel::Half;
}

// Loads the scene, puts the command line onto its output settings and finds the frames, the
// view and the selection. False when the job has nothing to render (the reason printed).
bool LoadScene(const RenderRequest& q, PreparedJob& p, std::ostream& err) {
  LoadOptions lo;
  lo.searchPaths = q.searchPaths;
  LoadedScene& s = p.s;
  s = q.scene.empty() ? DemoScene(lo) : LoadSceneFile(q.scene, lo);
  for (const std::string& w : s.warnings) err << "veltra: warning: " << w << "\n";
  OutputSettings& o = s.scene->output;
  CheckOptions(CheckStage::SceneOutput, q, &o);
  ApplyOutputOptions(q, o);
  FitVerticalViews(s.verticalViews, o);
  if (!q.pngAlpha.empty()) o.pngAlpha = q.pngAlpha == "on" ? 1 : 0;
  p.job.image.pngAlpha = o.pngAlpha != 0;
  p.job.image.sceneFile = s.file;
  if (!q.output.empty()) o.outputName = q.output;
  if (o.outputName.empty()) o.outputName = DefaultOutput(s);
  std::string nothing;
  p.frames = JobFrames(q, s, &nothing);
  if (p.frames.empty() && !nothing.empty()) {
    err << "veltra: " << nothing << "\n";
    return false;
  }
  if (std::string why = CheckOutput(o, p.frames); !why.empty()) throw UsageError(why);
  if (o.gbufferChannels && FormatOf(o.outputName) == ImageFormat::Png)
    err << "veltra: warning: " << o.outputName
        << ": PNG files hold no G-buffer channels (write .exr for them)\n";
  if (!q.camera.empty()) s.scene->viewNode = ChooseCamera(q.camera, *s.scene);
  if (q.threads && *q.threads > kRendererMaxThreads)
    err << "veltra: warning: --threads " << *q.threads << ": the renderer renders on at most "
        << kRendererMaxThreads << " worker threads\n";
  for (const std::string& name : o.selectedNodes) {
    INode* n = s.scene->Root()->FindByName(name.c_str());
    if (!n || n == s.scene->Root())
      throw UsageError("the selection names no node \"" + name + "\"");
  }
  return true;
}

// --set and --lines as edits of the render dialog, which keeps their couplings.
std::vector<RendererSetting> DialogEdits(const RenderRequest& q) {
  std::vector<RendererSetting> edits;
  for (const std::string& set : q.sets) {
    const size_t eq = set.find('=');
    edits.push_back({set.substr(0, eq), set.substr(eq + 1), "--set " + set});
  }
  int from = 0, to = 0;
  if (!q.lines.empty() && ReadLines(q.lines, from, to)) {
    const std::string place = "--lines " + q.lines;
    edits.push_back({"regionEnabled", "1", place});
    edits.push_back({"regionFrom", std::to_string(from), place});
    edits.push_back({"regionTo", std::to_string(to), place});
  }
  return edits;
}

// With --band, each frame's band goes into its band file; the merge writes the frame.
void SetUpBand(const RenderRequest& q, PreparedJob& p) {
  if (q.band.empty()) return;
  BandSpec band;
  ParseBand(q.band, band, nullptr);
  const OutputSettings& o = p.s.scene->output;
  auto info = std::make_shared<BandInfo>();
  std::string error;
  if (!SetUpBandRender(*p.renderer, band, o.height, o.rend.fieldRender != 0, *info, &error))
    throw UsageError(error);
  info->channels = o.gbufferChannels;
  info->image = p.job.image;
  info->image.displayGamma = DisplayGamma(o);
  p.job.fileFor = [band](int, const std::string& framePath) { return BandPath(framePath, band); };
  p.job.writeFile = [info](const Bitmap& bm, int frame, double seconds, const std::string& path,
                           std::string* why) {
    BandInfo i = *info;
    i.frame = frame;
    i.renderSeconds = seconds;
    return WriteBandFile(bm, i, path, why);
  };
}

// The renderer and its settings: stored ones, the scene's by name, the command line's.
void ConfigureRenderer(const RenderRequest& q, const PluginLoadReport& plugins, PreparedJob& p) {
  LoadedScene& s = p.s;
  const OutputSettings& o = s.scene->output;
  std::string error;
  p.rendererClass = ChooseRendererClass(q.renderer, s, plugins, &error);
  if (!p.rendererClass) throw UsageError(error);
  CheckOptions(CheckStage::RendererChosen, q, &o);
  p.settings = s.rendererSettings;
  p.edits = DialogEdits(q);
  p.renderer = CreateRenderer(p.rendererClass, &error);
  if (!p.renderer) throw RendererError(error);
  if (!LoadRendererChunks(*p.renderer, s.scene->rendererChunks,
                          s.file + ": the renderer's stored settings", &error))
    throw SceneError(error);
  // The demo's own settings are for the Veltra renderer: another renderer keeps its defaults.
  if (q.scene.empty()) DropUnknownSettings(*p.renderer, s.rendererSettings.size(), p.settings);
  if (!ApplyRendererSettings(*p.renderer, p.settings, &error)) throw UsageError(error);
  if (!ApplySettingsThroughDialog(*p.renderer, p.edits, o.height, &error)) throw UsageError(error);
  CheckOptions(CheckStage::RendererSet, q, &o);
  SetUpBand(q, p);
}

// Textures: named when missing; an error only with --strict (the renderer's own check asks about
// them when it renders).
void ReportMissingTextures(const RenderRequest& q, const LoadedScene& s, std::ostream& err) {
  for (const std::string& m : MissingFiles(*s.scene)) {
    std::string where;
    for (const std::string& p : s.searchPaths) where += (where.empty() ? "" : ", ") + p;
    const std::string damaged = DamagedFileReason(*s.scene, m);
    const std::string text =
        SceneName(s) + ": texture file \"" + m +
        (damaged.empty() ? "\" not found (looked beside it and in: " +
                               (where.empty() ? "no search paths" : where) + ")"
                         : "\" cannot be used: " + damaged);
    if (q.strict) throw SceneError(text);
    err << "veltra: warning: " << text << "\n";
  }
}

// The view when the scene has no camera: one that frames the whole scene.
void FrameTheSceneWithoutCamera(PreparedJob& p) {
  Scene& scene = *p.s.scene;
  if (scene.viewNode || scene.hasDefaultView) return;
  const OutputSettings& o = scene.output;
  const int ticks = TicksPerFrame(o.frameRate);
  scene.defaultView =
      FramingView(scene, TimeValue(p.frames.front() * ticks), o.width, o.height, o.pixelAspect);
  scene.hasDefaultView = true;
}

// --save-scene: everything, the renderer's chunks as its Save writes them.
void SaveScene(const RenderRequest& q, PreparedJob& p, std::ostream& out) {
  if (q.saveScene.empty()) return;
  LoadedScene& s = p.s;
  ISave save;
  if (p.renderer->Save(&save) != IO_OK)
    throw UsageError("the renderer could not save its settings");
  s.scene->rendererChunks = save.Bytes();
  s.scene->rendererSettings.clear();
  for (const auto* list : {&p.settings, &p.edits})
    for (const RendererSetting& r : *list) s.scene->rendererSettings.emplace_back(r.name, r.value);
  SavedSceneInfo info;
  info.rendererClass = p.rendererClass->ClassID();
  info.rendererName = p.rendererClass->ClassName() ? p.rendererClass->ClassName() : "";
  info.searchPaths = s.searchPaths;
  const fs::path dir = fs::path(q.saveScene).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  std::string error;
  if (!WriteSceneFile(*s.scene, info, q.saveScene, &error))
    throw UsageError("--save-scene: " + error);
  out << "Saved: " << q.saveScene << std::endl;
}

// --check: what would be rendered, nothing rendered.
void ReportValid(const RenderRequest& q, const PreparedJob& p, std::ostream& err) {
  if (q.quiet) return;
  const size_t n = p.frames.size();
  err << "veltra: " << SceneName(p.s) << " is valid: " << p.s.scene->AllNodes().size() << " nodes, "
      << n << " frame" << (n == 1 ? "" : "s") << " to " << p.s.scene->output.outputName << "\n";
}

// The statistics file can be written: found now, not after the render.
void CheckStatisticsFile(const RenderRequest& q) {
  if (q.statsJson.empty()) return;
  const fs::path dir = fs::path(q.statsJson).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  std::string error;
  if (!CheckOutputWritable(q.statsJson, &error)) throw UsageError("--stats-json: " + error);
}

// Everything before the job: the checks, the scene, the renderer, the saved scene. The exit code
// when the command ends here (an error, nothing to render, --check), else nullopt.
std::optional<int> Prepare(const RenderRequest& q, const PluginLoadReport& plugins, PreparedJob& p,
                           std::ostream& out, std::ostream& err) {
  // A job that cannot start: the message, and for a farm the line that ends its progress.
  auto refuse = [&](int code, const std::string& message) {
    err << "veltra: " << message << "\n";
    if (q.progress == "openjd") ReportOpenJDFail(out, message);
    return code;
  };
  try {
    CheckOptions(CheckStage::CommandLine, q, nullptr);
    ChooseJobOptions(q, p.job);
    if (!LoadScene(q, p, err)) return kExitDone;
    ConfigureRenderer(q, plugins, p);
    ReportMissingTextures(q, p.s, err);
    FrameTheSceneWithoutCamera(p);
    SaveScene(q, p, out);
    if (q.check) {
      ReportValid(q, p, err);
      return kExitDone;
    }
    CheckStatisticsFile(q);
  } catch (const SceneError& e) {
    return refuse(kExitBadInput, e.what());
  } catch (const UsageError& e) {
    return refuse(kExitBadInput, e.what());
  } catch (const RendererError& e) {
    return refuse(kExitRenderFailed, e.what());
  }
  return std::nullopt;
}

ProgressStyle ChooseProgressStyle(const RenderRequest& q, bool errTty) {
  if (q.quiet && q.progress != "openjd") return ProgressStyle::None;
  if (q.progress == "auto") return errTty ? ProgressStyle::Bar : ProgressStyle::Lines;
  if (q.progress == "bar") return ProgressStyle::Bar;
  if (q.progress == "lines") return ProgressStyle::Lines;
  if (q.progress == "openjd") return ProgressStyle::OpenJD;
  return ProgressStyle::None;
}

// Renders the frames with the progress the command line asks for; a failure is printed.
JobResult RunFrames(const RenderRequest& q, PreparedJob& p, std::ostream& out, std::ostream& err,
                    bool errTty) {
  const ProgressStyle style = ChooseProgressStyle(q, errTty);
  TerminalProgress progress(style == ProgressStyle::OpenJD ? out : err, style);
  InterruptGuard interrupt;
  ProcessorCountScope processors(q.threads);
  JobOptions& job = p.job;
  job.out = &out;
  job.progress = &progress;
  job.skipExisting = q.skipExisting;
  job.stopRequested = [] { return InterruptGuard::StopRequested(); };
  job.onFrameStart = [&progress](int index, int count, int frame) {
    progress.BeginFrame(index, count, frame);
  };
  job.onFrameRendered = [&progress] { progress.EndFrame(true); };
  JobResult r = RunJob(*p.s.scene, *p.renderer, p.s.scene->output, p.frames, job);
  if (r.exitCode == kExitDone)
    progress.JobDone();
  else
    progress.Finish();
  if (r.exitCode != kExitDone) err << "veltra: " << r.message << "\n";
  if (style == ProgressStyle::OpenJD && r.exitCode != kExitDone) ReportOpenJDFail(out, r.message);
  return r;
}

// "veltra: rendered N frames in T (T per frame); octree memory M, z-buffer memory M".
void Summarise(const RenderRequest& q, const JobResult& r, std::ostream& err) {
  double render = 0;
  int rendered = 0;
  const FrameReport* last = nullptr;
  for (const FrameReport& f : r.frames)
    if (!f.skipped) {
      render += f.seconds;
      ++rendered;
      last = &f;
    }
  if (q.quiet || !rendered) return;
  err << "veltra: rendered " << rendered << " frame" << (rendered == 1 ? "" : "s") << " in "
      << Seconds(render);
  if (rendered > 1) err << " (" << Seconds(render / rendered) << " per frame)";
  double oct, zb;
  JobMemory(r, *last, oct, zb);
  if (oct >= 0) err << "; octree memory " << Megabytes(oct);
  if (zb >= 0) err << ", z-buffer memory " << Megabytes(zb);
  err << "\n";
}

}  // namespace

int RunRender(const RenderRequest& q, const PluginLoadReport& plugins, std::ostream& out,
              std::ostream& err, bool errTty) {
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  PreparedJob p;
  if (std::optional<int> ended = Prepare(q, plugins, p, out, err)) return *ended;
  const double loadSeconds = seconds();
  const JobResult r = RunFrames(q, p, out, err, errTty);
  Summarise(q, r, err);
  // A statistics file that cannot be written fails the job as any other output does.
  if (!q.statsJson.empty() &&
      !WriteStatistics(q.statsJson, q, p.s, p.rendererClass, r, loadSeconds, seconds(), err) &&
      r.exitCode == kExitDone)
    return kExitBadInput;
  return r.exitCode;
}

}  // namespace veltra::app
