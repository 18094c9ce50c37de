#include "job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>

#include "host/camera.h"
#include "host/storage.h"
#include "loaders/scene_build.h"
#include "output/frame_path.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

constexpr int kMaxImageSide = 65536;
constexpr int kMissingMapsDialog = 107;

JobResult Fail(int code, std::string message) {
  JobResult r;
  r.exitCode = code;
  r.message = std::move(message);
  return r;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Passes the job's progress callback through and remembers whether it asked to stop, so a frame
// the renderer ends early can be told apart from one it failed.
class StopWatcher : public RendProgressCallback {
 public:
  explicit StopWatcher(RendProgressCallback* inner) : inner_(inner) {}
  void SetTitle(const char* title) override {
    if (inner_) inner_->SetTitle(title);
  }
  int Progress(int done, int total) override {
    const int answer = inner_ ? inner_->Progress(done, total) : RENDPROG_CONTINUE;
    if (answer == RENDPROG_ABORT) stopped = true;
    return answer;
  }
  void SetCurField(int which) override {
    if (inner_) inner_->SetCurField(which);
  }
  void SetSceneStats(int nlights, int nrayTraced, int nshadowed, int nobj, int nfaces) override {
    if (inner_) inner_->SetSceneStats(nlights, nrayTraced, nshadowed, nobj, nfaces);
  }
  bool stopped = false;

 private:
  RendProgressCallback* inner_;
};

// While the job runs: answers the renderer's "Missing Maps" dialog by the job's choice, and
// notices when the renderer refused a frame for missing maps (Cancel, or the log lines of a
// network render), so such a frame is not written as if it were rendered.
class MissingMapsWatch {
 public:
  explicit MissingMapsWatch(MissingMapsAnswer answer) {
    DialogPolicy previous = SetDialogPolicy(nullptr);
    previousDialog_ = previous;
    SetDialogPolicy([this, answer, previous](const ModalDialog& d) -> int {
      if (d.resourceId != kMissingMapsDialog) return previous ? previous(d) : d.defaultButton;
      if (answer == MissingMapsAnswer::Cancel) refused_ = true;
      return answer == MissingMapsAnswer::Cancel ? IDCANCEL : IDOK;
    });
    LogSink previousLog = SetLogSink(nullptr);
    previousLog_ = previousLog;
    SetLogSink([this, previousLog](const std::string& line) {
      if (line.find("The following maps are missing") != std::string::npos) refused_ = true;
      if (previousLog)
        previousLog(line);
      else
        std::fputs(EchoLine(line).c_str(), stderr);  // where the host's log goes without a sink
    });
  }
  ~MissingMapsWatch() {
    SetDialogPolicy(previousDialog_);
    SetLogSink(previousLog_);
  }
  // Whether a frame was refused since the last call.
  bool TakeRefused() { return refused_.exchange(false); }

 private:
  DialogPolicy previousDialog_;
  LogSink previousLog_;
  std::atomic<bool> refused_{false};
};

struct BitmapDeleter {
  void operator()(Bitmap* b) const { b->DeleteThis(); }
};

std::string ClassNameOf(ClassDesc* d) { return d->ClassName() ? d->ClassName() : "(unnamed)"; }

// Built with append: gcc 12 warns falsely about a literal + std::string here.
std::string NotARenderer(ClassDesc* d) {
  return std::string("\"").append(ClassNameOf(d)).append("\" is not a renderer");
}

}  // namespace

void RendererDeleter::operator()(Renderer* r) const { r->DeleteMe(); }

std::string CheckOutput(const OutputSettings& output, const std::vector<int>& frames) {
  if (output.width < 1 || output.height < 1 || output.width > kMaxImageSide ||
      output.height > kMaxImageSide)
    return "output size " + std::to_string(output.width) + "x" + std::to_string(output.height) +
           " is out of range (1..65536 on each side)";
  if (!(output.pixelAspect > 0.0f)) return "the pixel aspect must be above 0";
  if (!(output.gamma >= 0.0f)) return "the output gamma must be 0 (none asked for) or above";
  if (!(output.frameRate > 0.0f) || output.frameRate > float(TIME_TICKSPERSEC))
    return "the frame rate must lie in 0..4800 frames per second";
  if (output.gbufferChannels >> GBUFFER_CHANNEL_COUNT) return "unknown G-buffer channels requested";
  if (frames.empty()) return "no frames to render";
  if (output.outputName.empty()) return "no output file given";
  if (FormatOf(output.outputName) == ImageFormat::Unknown)
    return output.outputName + ": unknown image type (use .png or .exr)";
  return "";
}

ClassDesc* FirstPublicRenderer(const PluginLoadReport& report) {
  for (const LoadedLibrary& lib : report.loaded)
    for (ClassDesc* c : lib.classes)
      if (c->SuperClassID() == RENDERER_CLASS_ID && c->IsPublic()) return c;
  return nullptr;
}

RendererPtr CreateRenderer(ClassDesc* rendererClass, std::string* error) {
  auto fail = [&](std::string m) {
    if (error) *error = std::move(m);
    return RendererPtr();
  };
  if (!rendererClass) return fail("no renderer plug-in found");
  if (rendererClass->SuperClassID() != RENDERER_CLASS_ID) return fail(NotARenderer(rendererClass));
  Renderer* renderer = nullptr;
  try {
    auto* made = static_cast<Animatable*>(rendererClass->Create(0));
    renderer = dynamic_cast<Renderer*>(made);
    if (made && !renderer) made->DeleteThis();
  } catch (...) {
    renderer = nullptr;
  }
  if (!renderer)
    return fail("the renderer \"" + ClassNameOf(rendererClass) + "\" could not be created");
  return RendererPtr(renderer);
}

bool LoadRendererChunks(Renderer& renderer, const std::vector<uint8_t>& chunks,
                        const std::string& name, std::string* error) {
  if (chunks.empty()) return true;
  ILoad load(chunks, name);
  if (renderer.Load(&load) != IO_OK) {
    if (error) *error = load.Error().empty() ? name + " are damaged" : load.Error();
    return false;
  }
  load.RunPostLoadCallbacks();
  return true;
}

bool ApplyRendererSettings(Renderer& renderer, const std::vector<RendererSetting>& settings,
                           std::string* error) {
  if (settings.empty()) return true;
  auto* names = static_cast<IParameterNames*>(renderer.GetInterface(I_PARAMETER_NAMES));
  if (!names) {
    CStr cls;
    renderer.GetClassName(cls);
    if (error) *error = "the renderer \"" + std::string(cls) + "\" takes no settings by name";
    return false;
  }
  for (const RendererSetting& s : settings) {
    std::string why;
    if (!names->SetParameter(s.name.c_str(), s.value.c_str(), why)) {
      if (error) *error = s.place + ": " + why;
      return false;
    }
  }
  return true;
}

bool OrthographicView(INode* node, TimeValue t, ViewParams& view) {
  if (!node) return false;
  Object* obj = node->EvalWorldState(t).obj;
  if (!obj || obj->SuperClassID() != CAMERA_CLASS_ID) return false;
  auto* cam = static_cast<CameraObject*>(obj);
  CameraState cs;
  Interval valid = FOREVER;
  cam->EvalCameraState(t, valid, &cs);
  if (!cs.isOrtho) return false;
  Matrix3 tm = node->GetObjectTM(t);
  tm.NoScale();
  view = ViewParams();
  view.projType = PROJ_PARALLEL;
  view.affineTM = Inverse(tm);
  view.prevAffineTM = view.affineTM;
  view.fov = cs.fov;
  // The parallel view shows zoom x 400 units across; the camera its cone's width at the target.
  view.zoom = std::max(2.0f * cs.tdist * std::tan(cs.fov * 0.5f) / 400.0f, 1e-6f);
  view.distance = cs.tdist;
  if (cs.manualClip) {
    view.hither = cs.hither;
    view.yon = -cs.yon;
  }
  view.nearRange = cs.nearRange;
  view.farRange = cs.farRange;
  return true;
}

JobResult RunJob(Scene& scene, ClassDesc* rendererClass, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options) {
  if (!rendererClass) return Fail(kExitBadInput, "no renderer plug-in found");
  if (rendererClass->SuperClassID() != RENDERER_CLASS_ID)
    return Fail(kExitBadInput, NotARenderer(rendererClass));
  if (std::string why = CheckOutput(output, frames); !why.empty()) return Fail(kExitBadInput, why);
  std::string error;
  RendererPtr renderer = CreateRenderer(rendererClass, &error);
  if (!renderer) return Fail(kExitRenderFailed, error);
  if (!LoadRendererChunks(*renderer, scene.rendererChunks, "the scene's renderer settings", &error))
    return Fail(kExitBadInput, error);
  std::vector<RendererSetting> named;
  for (const auto& [name, value] : scene.rendererSettings)
    named.push_back({name, value, "renderer setting " + name + "=" + value});
  if (!ApplyRendererSettings(*renderer, named, &error)) return Fail(kExitBadInput, error);
  return RunJob(scene, *renderer, output, frames, options);
}

JobResult RunJob(Scene& scene, Renderer& renderer, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  if (std::string why = CheckOutput(output, frames); !why.empty()) return Fail(kExitBadInput, why);

  // Output files; with skipExisting the frames already on disk are left out.
  const bool several = frames.size() > 1;
  JobResult result;
  std::vector<int> todo;
  std::vector<std::string> paths;
  for (int f : frames) {
    const std::string framePath = FramePath(output.outputName, f, several);
    const std::string path = options.fileFor ? options.fileFor(f, framePath) : framePath;
    std::error_code ec;
    if (options.skipExisting && (fs::exists(path, ec) || fs::exists(framePath, ec))) {
      FrameReport skipped;
      skipped.frame = f;
      skipped.path = path;
      skipped.skipped = true;
      result.frames.push_back(skipped);
      out << "Skipped: " << (fs::exists(path, ec) ? path : framePath) << " (exists)" << std::endl;
      continue;
    }
    todo.push_back(f);
    paths.push_back(path);
  }
  if (todo.empty()) return result;
  // Every output can be written: found now, not after the render.
  std::vector<fs::path> checkedDirs;
  for (const std::string& p : options.takeFrame ? std::vector<std::string>() : paths) {
    const fs::path dir = fs::path(p).parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec) && !fs::create_directories(dir, ec))
      return Fail(kExitBadInput,
                  "cannot create the output directory " + dir.string() + ": " + ec.message());
    const bool dirChecked =
        std::find(checkedDirs.begin(), checkedDirs.end(), dir) != checkedDirs.end();
    if (dirChecked && !fs::is_directory(p, ec)) continue;
    std::string why;
    if (!CheckOutputWritable(p, &why)) return Fail(kExitBadInput, why);
    checkedDirs.push_back(dir);
  }

  // The job's parameters: render settings, the view, the default lights, the output bitmap.
  const int ticks = TicksPerFrame(output.frameRate);
  SetTicksPerFrame(ticks);
  RendParams rp = output.rend;
  rp.frameDur = ticks;
  rp.envMap = scene.EnvMap();
  rp.atmos = scene.Atmos();
  const TimeValue firstTime = TimeValue(todo.front() * ticks);
  // An orthographic camera is passed as a parallel view, every frame anew.
  INode* viewNode = scene.viewNode;
  ViewParams view = scene.hasDefaultView ? scene.defaultView : ViewParams();
  const bool ortho = OrthographicView(viewNode, firstTime, view);
  if (ortho) viewNode = nullptr;
  ViewParams* viewPar = viewNode ? nullptr : &view;
  const Matrix3 worldToCam = viewNode ? Inverse(viewNode->GetObjectTM(firstTime)) : view.affineTM;
  std::vector<DefaultLight> lights = Scene::MakeDefaultLights(worldToCam);

  // A selection render: the named nodes are the selected ones.
  Interface* core = GetCOREInterface();
  if (!output.selectedNodes.empty()) {
    core->ClearSelection();
    for (INode* n : scene.AllNodes()) n->selected = 0;
    for (const std::string& name : output.selectedNodes) {
      INode* n = scene.Root()->FindByName(name.c_str());
      if (!n || n == scene.Root())
        return Fail(kExitBadInput, "the selection names no node \"" + name + "\"");
      n->selected = 1;
      core->SelectNode(n);
    }
  }

  BitmapInfo bi;
  bi.name = paths.front();
  bi.width = output.width;
  bi.height = output.height;
  bi.aspect = output.pixelAspect;
  bi.gamma = RendererGamma(output);
  std::unique_ptr<Bitmap, BitmapDeleter> bm;
  try {
    bm.reset(TheManager()->Create(bi));
    bm->SetChannelsRequired(output.gbufferChannels);
    bm->CreateChannels(output.gbufferChannels);
  } catch (const std::bad_alloc&) {
    const double mb = double(output.width) * double(output.height) * 8.0 / (1024.0 * 1024.0);
    char size[64];
    std::snprintf(size, sizeof size, "%.0f MB", mb);
    return Fail(kExitRenderFailed, "not enough memory for the " + std::to_string(output.width) +
                                       "x" + std::to_string(output.height) + " image (" + size +
                                       " for its colours alone)");
  }

  const HWND hwnd = core->GetMainWindow();
  StopWatcher progress(options.progress);
  MissingMapsWatch missing(options.missingMaps);
  auto fail = [&result](int code, std::string message) {
    result.exitCode = code;
    result.message = std::move(message);
  };
  auto* stats = static_cast<IRenderStatistics*>(renderer.GetInterface(I_RENDER_STATISTICS));
  core->SetCurrentRenderer(&renderer);
  bool open = false;
  try {
    auto t0 = std::chrono::steady_clock::now();
    open = renderer.Open(scene.Root(), viewNode, viewPar, rp, hwnd, lights.data(),
                         int(lights.size())) != 0;
    result.openSeconds = SecondsSince(t0);
    if (!open) fail(kExitRenderFailed, "the renderer could not open the scene");
    for (size_t i = 0; open && i < todo.size(); ++i) {
      if (options.onFrameStart) options.onFrameStart(int(i), int(todo.size()), todo[i]);
      FrameRendParams frp;
      frp.ambient = scene.ambient;
      frp.background = scene.background;
      frp.globalLightLevel = scene.globalLightLevel;
      const TimeValue t = TimeValue(todo[i] * ticks);
      if (ortho) OrthographicView(scene.viewNode, t, view);
      FrameReport report;
      report.frame = todo[i];
      report.path = paths[i];
      t0 = std::chrono::steady_clock::now();
      const int done = renderer.Render(t, bm.get(), frp, hwnd, &progress, viewPar);
      report.seconds = SecondsSince(t0);
      if (stats) report.statistics = stats->Statistics();
      if (!done) {
        if (progress.stopped)
          fail(kExitStopped, "stopped by the user");
        else
          fail(kExitRenderFailed, "the renderer failed on frame " + std::to_string(todo[i]));
        break;
      }
      // A frame the renderer left black because maps are missing is not a rendered frame.
      if (missing.TakeRefused()) {
        fail(kExitBadInput, "frame " + std::to_string(todo[i]) +
                                " was not rendered: maps are missing (" +
                                (rp.isNetRender ? "network render: the log lists them"
                                                : "the missing maps were answered Cancel") +
                                ")");
        break;
      }
      if (options.onFrameRendered) options.onFrameRendered();
      std::string error;
      if (options.takeFrame) {
        if (!options.takeFrame(*bm, &error)) {
          fail(kExitBadInput, error);
          break;
        }
        result.frames.push_back(report);
        continue;
      }
      t0 = std::chrono::steady_clock::now();
      ImageOutputOptions image = options.image;
      image.displayGamma = DisplayGamma(output);
      const bool written = options.writeFile
                               ? options.writeFile(*bm, todo[i], report.seconds, paths[i], &error)
                               : WriteImage(*bm, paths[i], image,
                                            FrameMetadata(image, todo[i], report.seconds), &error);
      if (!written) {
        fail(kExitBadInput, error);
        break;
      }
      report.writeSeconds = SecondsSince(t0);
      result.written.push_back(paths[i]);
      result.frames.push_back(report);
      out << "Saved: " << paths[i] << std::endl;
      // A stop that came while the frame was finished or written: the file is whole, the job
      // ends here.
      if (options.stopRequested && options.stopRequested()) {
        fail(kExitStopped, "stopped by the user");
        break;
      }
    }
    if (open) {
      open = false;
      t0 = std::chrono::steady_clock::now();
      renderer.Close(hwnd);
      result.closeSeconds = SecondsSince(t0);
      if (stats) result.closeStatistics = stats->Statistics();
    }
  } catch (const std::exception& e) {
    fail(kExitRenderFailed, std::string("the renderer failed: ") + e.what());
  } catch (...) {
    fail(kExitRenderFailed, "the renderer failed");
  }
  // A renderer that threw while open still gets its Close, so it can let go of the scene.
  if (open) {
    try {
      renderer.Close(hwnd);
    } catch (...) {
    }
  }
  core->SetCurrentRenderer(nullptr);
  // The reports in the job's frame order (skipped frames were noted first).
  std::stable_sort(result.frames.begin(), result.frames.end(),
                   [&frames](const FrameReport& a, const FrameReport& b) {
                     return std::find(frames.begin(), frames.end(), a.frame) <
                            std::find(frames.begin(), frames.end(), b.frame);
                   });
  return result;
}

}  // namespace veltra::app
