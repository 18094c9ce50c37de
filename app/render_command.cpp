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

void ParseSize(const std::string& text, OutputSettings& o) {
  const std::vector<std::string> p = Split(text, 'x');
  int w = 0, h = 0;
  if (p.size() != 2 || !ToInt(p[0], 1, 65536, w) || !ToInt(p[1], 1, 65536, h))
    throw UsageError("--size: expected WxH with sides of 1..65536 (like 640x480), not \"" + text +
                     "\"");
  o.width = w;
  o.height = h;
}

// x0,y0,x1,y1 inside the image.
void ParseRect(const char* option, const std::string& text, const OutputSettings& o,
               RendParams& r) {
  const std::vector<std::string> p = Split(text, ',');
  int v[4];
  bool ok = p.size() == 4;
  for (int i = 0; ok && i < 4; ++i) ok = ToInt(p[size_t(i)], 0, 65535, v[i]);
  if (!ok || v[2] < v[0] || v[3] < v[1])
    throw UsageError(std::string(option) +
                     ": expected x0,y0,x1,y1 with x0 <= x1 and y0 <= y1 (like 0,0,99,49), not \"" +
                     text + "\"");
  if (v[2] >= o.width || v[3] >= o.height)
    throw UsageError(std::string(option) + ": " + text + " reaches outside the " +
                     std::to_string(o.width) + "x" + std::to_string(o.height) + " image");
  r.nMinx = v[0];
  r.nMiny = v[1];
  r.nMaxx = v[2];
  r.nMaxy = v[3];
}

ULONG ParseChannels(const std::string& text) {
  ULONG mask = 0;
  for (const std::string& name : Split(text, ',')) {
    ULONG bit = 0;
    if (!GBufferChannelByName(name, bit))
      throw UsageError("--gbuffer: unknown channel \"" + name +
                       "\" (channels: " + GBufferChannelNames() + ")");
    mask |= bit;
  }
  return mask;
}

// The command line on top of the scene's output settings.
void ApplyOutputOptions(const RenderRequest& q, OutputSettings& o) {
  RendParams& r = o.rend;
  if (!q.size.empty()) ParseSize(q.size, o);
  if (q.frameRate) {
    if (!(*q.frameRate > 0.0f && *q.frameRate <= TIME_TICKSPERSEC))
      throw UsageError("--fps: expected 0.01..4800 frames per second");
    o.frameRate = *q.frameRate;
  }
  if (q.pixelAspect) {
    if (!(*q.pixelAspect >= 0.01f && *q.pixelAspect <= 100.0f))
      throw UsageError("--pixel-aspect: expected 0.01..100");
    o.pixelAspect = *q.pixelAspect;
  }
  if (q.gamma) {
    if (!(*q.gamma >= 0.1f && *q.gamma <= 10.0f)) throw UsageError("--gamma: expected 0.1..10");
    o.gamma = 1.0f / *q.gamma;  // the display gamma; the bitmap holds the exponent
  }
  if (!q.gbuffer.empty()) o.gbufferChannels = ParseChannels(q.gbuffer);
  int kinds = !q.region.empty() + !q.blowup.empty() + !q.selected.empty();
  if (kinds > 1)
    throw UsageError("--region, --blowup and --selected each choose the render type: give one");
  if (!q.region.empty()) {
    r.rendType = RENDTYPE_REGION;
    ParseRect("--region", q.region, o, r);
  }
  if (!q.blowup.empty()) {
    r.rendType = RENDTYPE_BLOWUP;
    ParseRect("--blowup", q.blowup, o, r);
  }
  if (!q.selected.empty()) {
    r.rendType = RENDTYPE_SELECT;
    o.selectedNodes = Split(q.selected, ',');
  }
  if (!q.fields.empty()) {
    if (q.fields != "odd" && q.fields != "even" && q.fields != "none")
      throw UsageError("--fields: expected odd, even or none, not \"" + q.fields + "\"");
    r.fieldRender = q.fields != "none";
    r.fieldOrder = q.fields == "odd" ? FIELD_ODD : FIELD_EVEN;
  }
  if (q.network) r.isNetRender = 1;
  if (!q.videoCheck.empty()) {
    const std::vector<std::string> p = Split(q.videoCheck, ':');
    const std::string bad =
        "--video-check: expected ntsc or pal, optionally with :flag, :luma or :saturation (or "
        "off), not \"" +
        q.videoCheck + "\"";
    if (p[0] == "off" && p.size() == 1) {
      r.colorCheck = 0;
    } else {
      if ((p[0] != "ntsc" && p[0] != "pal") || p.size() > 2) throw UsageError(bad);
      r.colorCheck = 1;
      r.ntsc_pal = p[0] == "pal" ? PAL : NTSC;
      if (p.size() == 2) {
        if (p[1] == "flag")
          r.vidCorrectMethod = VID_CORRECT_FLAG;
        else if (p[1] == "luma")
          r.vidCorrectMethod = VID_CORRECT_LUMA;
        else if (p[1] == "saturation")
          r.vidCorrectMethod = VID_CORRECT_SAT;
        else
          throw UsageError(bad);
      }
    }
  }
  if (q.superBlack) {
    if (*q.superBlack < 0 || *q.superBlack > 65535)
      throw UsageError("--super-black: expected a threshold of 0..65535");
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
  if (q.threads) {
    if (*q.threads < 0 || *q.threads > 1024)
      throw UsageError("--threads: expected 0 (every processor) to 1024");
    r.multiThread = *q.threads != 1;
  }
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

ClassDesc* ChooseRenderer(const RenderRequest& q, const LoadedScene& s,
                          const PluginLoadReport& plugins) {
  ClassDirectory& dir = ClassDirectory::Instance();
  if (!q.renderer.empty()) {
    ClassDesc* d = dir.FindByName(RENDERER_CLASS_ID, q.renderer);
    if (!d) {
      std::string names;
      for (const ClassEntry& e : dir.Entries())
        if (e.desc->SuperClassID() == RENDERER_CLASS_ID)
          names += (names.empty() ? "" : ", ") + std::string(e.desc->ClassName());
      throw UsageError("--renderer: no renderer class \"" + q.renderer +
                       "\" (renderers: " + (names.empty() ? "none" : names) + ")");
    }
    return d;
  }
  if (s.rendererClass) {
    ClassDesc* d = dir.Find(RENDERER_CLASS_ID, *s.rendererClass);
    if (!d)
      throw SceneError(s.file + ": the scene was saved with the renderer \"" + s.rendererName +
                       "\", which is not loaded");
    return d;
  }
  return FirstPublicRenderer(plugins);
}

// Removes, from the first `count` settings, those the renderer does not describe.
void DropUnknownSettings(Renderer& renderer, size_t count, std::vector<RendererSetting>& settings) {
  auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  std::vector<std::string> known;
  if (names)
    for (const ParameterDescription& d : names->DescribeParameters()) known.push_back(d.name);
  std::vector<RendererSetting> kept;
  for (size_t i = 0; i < settings.size(); ++i)
    if (i >= count || std::find(known.begin(), known.end(), settings[i].name) != known.end())
      kept.push_back(settings[i]);
  settings = kept;
}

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

}  // namespace

int RunRender(const RenderRequest& q, const PluginLoadReport& plugins, std::ostream& out,
              std::ostream& err, bool errTty) {
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  LoadedScene s;
  ClassDesc* rendererClass = nullptr;
  RendererPtr renderer;
  std::vector<int> frames;
  JobOptions job;
  // A job that cannot start: the message, and for a farm the line that ends its progress.
  auto refuse = [&](int code, const std::string& message) {
    err << "veltra: " << message << "\n";
    if (q.progress == "openjd") ReportOpenJDFail(out, message);
    return code;
  };
  try {
    // Choices that need no scene come first, so a typo costs no load.
    if (q.missingMaps != "continue" && q.missingMaps != "cancel")
      throw UsageError("--missing-maps: expected continue or cancel, not \"" + q.missingMaps +
                       "\"");
    job.missingMaps =
        q.missingMaps == "cancel" ? MissingMapsAnswer::Cancel : MissingMapsAnswer::Continue;
    if (q.chunk < 1) throw UsageError("--chunk: expected at least 1 frame per task");
    if (q.pngDepth != 8 && q.pngDepth != 16) throw UsageError("--png-depth: expected 8 or 16");
    if (q.exrPixel != "half" && q.exrPixel != "float")
      throw UsageError("--exr-pixel: expected half or float");
    if (!q.pngAlpha.empty() && q.pngAlpha != "on" && q.pngAlpha != "off")
      throw UsageError("--png-alpha: expected on or off, not \"" + q.pngAlpha + "\"");
    job.image.pngDepth = q.pngDepth == 16 ? PngDepth::Bits16 : PngDepth::Bits8;
    job.image.exrPixel = q.exrPixel == "float" ? ExrPixel::Float : ExrPixel::Half;
    BandSpec band;
    if (!q.band.empty()) {
      std::string why;
      if (!ParseBand(q.band, band, &why)) throw UsageError(why);
      if (!q.region.empty() || !q.blowup.empty() || !q.selected.empty() || !q.lines.empty())
        throw UsageError(
            "--band renders whole lines of the frame: it takes no --region, --blowup, --selected "
            "or --lines");
    }
    const std::vector<std::string> styles = {"auto", "bar", "lines", "openjd", "none"};
    if (std::find(styles.begin(), styles.end(), q.progress) == styles.end())
      throw UsageError("--progress: expected auto, bar, lines, openjd or none, not \"" +
                       q.progress + "\"");

    // The scene.
    LoadOptions lo;
    lo.searchPaths = q.searchPaths;
    for (const std::string& p : q.searchPaths) {
      std::error_code ec;
      if (!fs::is_directory(p, ec)) throw UsageError("--search-path: " + p + " is not a directory");
    }
    s = q.scene.empty() ? DemoScene(lo) : LoadSceneFile(q.scene, lo);
    for (const std::string& w : s.warnings) err << "veltra: warning: " << w << "\n";
    OutputSettings& o = s.scene->output;
    ApplyOutputOptions(q, o);
    FitVerticalViews(s.verticalViews, o);
    if (!q.pngAlpha.empty()) o.pngAlpha = q.pngAlpha == "on" ? 1 : 0;
    job.image.pngAlpha = o.pngAlpha != 0;
    job.image.sceneFile = s.file;
    if (!q.output.empty()) o.outputName = q.output;
    if (o.outputName.empty()) o.outputName = DefaultOutput(s);
    std::string nothing;
    frames = JobFrames(q, s, &nothing);
    if (frames.empty() && !nothing.empty()) {
      err << "veltra: " << nothing << "\n";
      return kExitDone;
    }
    if (std::string why = CheckOutput(o, frames); !why.empty()) throw UsageError(why);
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

    // The renderer and its settings: stored ones, the scene's by name, the command line's.
    rendererClass = ChooseRenderer(q, s, plugins);
    if (!rendererClass)
      throw UsageError("no renderer plug-in found in " +
                       (plugins.loaded.empty()
                            ? std::string("the plug-in directory")
                            : fs::path(plugins.loaded.front().path).parent_path().string()));
    std::vector<RendererSetting> settings = s.rendererSettings;
    // The command line's edits go through the render dialog, which keeps their couplings.
    std::vector<RendererSetting> edits;
    for (const std::string& set : q.sets) {
      const size_t eq = set.find('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError("--set: expected name=value, not \"" + set + "\"");
      edits.push_back({set.substr(0, eq), set.substr(eq + 1), "--set " + set});
    }
    if (!q.lines.empty()) {
      const std::vector<std::string> p = Split(q.lines, '-');
      int from = 0, to = 0;
      if (p.size() != 2 || !ToInt(p[0], 0, 65535, from) || !ToInt(p[1], 0, 65535, to) || to < from)
        throw UsageError("--lines: expected FROM-TO with FROM <= TO (like 0-99), not \"" + q.lines +
                         "\"");
      if (to >= o.height)
        throw UsageError("--lines: line " + std::to_string(to) + " lies below the " +
                         std::to_string(o.height) + "-line image");
      const std::string place = "--lines " + q.lines;
      edits.push_back({"regionEnabled", "1", place});
      edits.push_back({"regionFrom", std::to_string(from), place});
      edits.push_back({"regionTo", std::to_string(to), place});
    }
    std::string error;
    renderer = CreateRenderer(rendererClass, &error);
    if (!renderer) return refuse(kExitRenderFailed, error);
    if (!LoadRendererChunks(*renderer, s.scene->rendererChunks,
                            s.file + ": the renderer's stored settings", &error))
      throw SceneError(error);
    // The demo's own settings are for the Veltra renderer: another renderer keeps its defaults.
    if (q.scene.empty()) DropUnknownSettings(*renderer, s.rendererSettings.size(), settings);
    if (!ApplyRendererSettings(*renderer, settings, &error)) throw UsageError(error);
    if (!ApplySettingsThroughDialog(*renderer, edits, o.height, &error)) throw UsageError(error);
    if (band.active()) {
      // Each frame's band goes into its band file; the merge writes the frame.
      if (o.rend.inMtlEdit)
        throw UsageError("--band: the material editor's renders are whole frames");
      auto info = std::make_shared<BandInfo>();
      if (!SetUpBandRender(*renderer, band, o.height, o.rend.fieldRender != 0, *info, &error))
        throw UsageError(error);
      info->channels = o.gbufferChannels;
      info->image = job.image;
      info->image.displayGamma = DisplayGamma(o);
      job.fileFor = [band](int, const std::string& framePath) { return BandPath(framePath, band); };
      job.writeFile = [info](const Bitmap& bm, int frame, double seconds, const std::string& path,
                             std::string* why) {
        BandInfo i = *info;
        i.frame = frame;
        i.renderSeconds = seconds;
        return WriteBandFile(bm, i, path, why);
      };
    }

    // Textures: named when missing; an error only with --strict (the renderer's own check asks
    // about them when it renders).
    std::vector<std::string> missing = MissingFiles(*s.scene);
    for (const std::string& m : missing) {
      std::string where;
      for (const std::string& p : s.searchPaths) where += (where.empty() ? "" : ", ") + p;
      const std::string damaged = DamagedFileReason(*s.scene, m);
      const std::string text =
          (s.file.empty() ? std::string("the demo scene") : s.file) + ": texture file \"" + m +
          (damaged.empty() ? "\" not found (looked beside it and in: " +
                                 (where.empty() ? "no search paths" : where) + ")"
                           : "\" cannot be used: " + damaged);
      if (q.strict) throw SceneError(text);
      err << "veltra: warning: " << text << "\n";
    }

    // The view when the scene has no camera: one that frames the whole scene.
    if (!s.scene->viewNode && !s.scene->hasDefaultView) {
      const int ticks = TicksPerFrame(o.frameRate);
      s.scene->defaultView = FramingView(*s.scene, TimeValue(frames.front() * ticks), o.width,
                                         o.height, o.pixelAspect);
      s.scene->hasDefaultView = true;
    }

    // The saved scene: everything, the renderer's chunks as its Save writes them.
    if (!q.saveScene.empty()) {
      ISave save;
      if (renderer->Save(&save) != IO_OK)
        throw UsageError("the renderer could not save its settings");
      s.scene->rendererChunks = save.Bytes();
      s.scene->rendererSettings.clear();
      for (const auto* list : {&settings, &edits})
        for (const RendererSetting& r : *list)
          s.scene->rendererSettings.emplace_back(r.name, r.value);
      SavedSceneInfo info;
      info.rendererClass = rendererClass->ClassID();
      info.rendererName = rendererClass->ClassName() ? rendererClass->ClassName() : "";
      info.searchPaths = s.searchPaths;
      const fs::path dir = fs::path(q.saveScene).parent_path();
      std::error_code ec;
      if (!dir.empty()) fs::create_directories(dir, ec);
      if (!WriteSceneFile(*s.scene, info, q.saveScene, &error))
        throw UsageError("--save-scene: " + error);
      out << "Saved: " << q.saveScene << std::endl;
    }
    if (q.check) {
      if (!q.quiet)
        err << "veltra: " << (s.file.empty() ? std::string("the demo scene") : s.file)
            << " is valid: " << s.scene->AllNodes().size() << " nodes, " << frames.size()
            << " frame" << (frames.size() == 1 ? "" : "s") << " to " << o.outputName << "\n";
      return kExitDone;
    }
    // The statistics file can be written: found now, not after the render.
    if (!q.statsJson.empty()) {
      const fs::path dir = fs::path(q.statsJson).parent_path();
      std::error_code ec;
      if (!dir.empty()) fs::create_directories(dir, ec);
      if (!CheckOutputWritable(q.statsJson, &error)) throw UsageError("--stats-json: " + error);
    }
  } catch (const SceneError& e) {
    return refuse(kExitBadInput, e.what());
  } catch (const UsageError& e) {
    return refuse(kExitBadInput, e.what());
  }
  const double loadSeconds = seconds();

  // The job.
  ProgressStyle style = ProgressStyle::None;
  if (!q.quiet || q.progress == "openjd") {
    if (q.progress == "auto")
      style = errTty ? ProgressStyle::Bar : ProgressStyle::Lines;
    else if (q.progress == "bar")
      style = ProgressStyle::Bar;
    else if (q.progress == "lines")
      style = ProgressStyle::Lines;
    else if (q.progress == "openjd")
      style = ProgressStyle::OpenJD;
  }
  TerminalProgress progress(style == ProgressStyle::OpenJD ? out : err, style);
  InterruptGuard interrupt;
  ProcessorCountScope processors(q.threads);
  job.out = &out;
  job.progress = &progress;
  job.skipExisting = q.skipExisting;
  job.stopRequested = [] { return InterruptGuard::StopRequested(); };
  job.onFrameStart = [&progress](int index, int count, int frame) {
    progress.BeginFrame(index, count, frame);
  };
  job.onFrameRendered = [&progress] { progress.EndFrame(true); };
  const JobResult r = RunJob(*s.scene, *renderer, s.scene->output, frames, job);
  if (r.exitCode == kExitDone)
    progress.JobDone();
  else
    progress.Finish();
  if (r.exitCode != kExitDone) err << "veltra: " << r.message << "\n";
  if (style == ProgressStyle::OpenJD && r.exitCode != kExitDone) ReportOpenJDFail(out, r.message);

  // The summary.
  double render = 0;
  int rendered = 0;
  const FrameReport* last = nullptr;
  for (const FrameReport& f : r.frames)
    if (!f.skipped) {
      render += f.seconds;
      ++rendered;
      last = &f;
    }
  if (!q.quiet && rendered) {
    err << "veltra: rendered " << rendered << " frame" << (rendered == 1 ? "" : "s") << " in "
        << Seconds(render);
    if (rendered > 1) err << " (" << Seconds(render / rendered) << " per frame)";
    double oct, zb;
    JobMemory(r, *last, oct, zb);
    if (oct >= 0) err << "; octree memory " << Megabytes(oct);
    if (zb >= 0) err << ", z-buffer memory " << Megabytes(zb);
    err << "\n";
  }
  // A statistics file that cannot be written fails the job as any other output does.
  if (!q.statsJson.empty() &&
      !WriteStatistics(q.statsJson, q, s, rendererClass, r, loadSeconds, seconds(), err) &&
      r.exitCode == kExitDone)
    return kExitBadInput;
  return r.exitCode;
}

}  // namespace veltra::app
