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
  // The renderer's post-load rules may still refuse a value that read fine: the load ends there,
  // with the chunk the rule names.
  load.RunPostLoadCallbacks();
  if (load.Refused()) {
    if (error) *error = load.Error();
    return false;
  }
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

namespace {

// The frames the job renders and their files. With skipExisting the frames already on disk are
// left out; they are reported as skipped.
struct FramePlan {
  std::vector<int> todo;
  std::vector<std::string> paths;
};

FramePlan PlanFrames(const OutputSettings& output, const std::vector<int>& frames,
                     const JobOptions& options, std::ostream& out, JobResult& result) {
  const bool several = frames.size() > 1;
  FramePlan plan;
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
    plan.todo.push_back(f);
    plan.paths.push_back(path);
  }
  return plan;
}

// Every output can be written: found now, not after the render. The message when one cannot.
std::string CheckFilesWritable(const std::vector<std::string>& paths) {
  std::vector<fs::path> checkedDirs;
  for (const std::string& p : paths) {
    const fs::path dir = fs::path(p).parent_path();
    std::error_code ec;
    std::string why;
    if (!MakeOutputDirectory(dir.string(), &why)) return why;
    const bool dirChecked =
        std::find(checkedDirs.begin(), checkedDirs.end(), dir) != checkedDirs.end();
    if (dirChecked && !fs::is_directory(p, ec)) continue;
    if (!CheckOutputWritable(p, &why)) return why;
    checkedDirs.push_back(dir);
  }
  return "";
}

// The job's parameters: render settings, the view, the default lights. An orthographic camera
// is passed as a parallel view, every frame anew.
struct JobView {
  JobView(Scene& scene, const OutputSettings& output, int firstFrame)
      : ticks(TicksPerFrame(output.frameRate)), rp(output.rend) {
    rp.frameDur = ticks;
    rp.envMap = scene.EnvMap();
    rp.atmos = scene.Atmos();
    const TimeValue firstTime = TimeValue(firstFrame * ticks);
    viewNode = scene.viewNode;
    view = scene.hasDefaultView ? scene.defaultView : ViewParams();
    ortho = OrthographicView(viewNode, firstTime, view);
    if (ortho) viewNode = nullptr;
    const Matrix3 worldToCam = viewNode ? Inverse(viewNode->GetObjectTM(firstTime)) : view.affineTM;
    lights = Scene::MakeDefaultLights(worldToCam);
  }
  JobView(const JobView&) = delete;
  JobView& operator=(const JobView&) = delete;
  // The view Render is given: none with a camera node, which the renderer takes for itself.
  ViewParams* ViewPar() { return viewNode ? nullptr : &view; }

  int ticks;
  RendParams rp;
  INode* viewNode = nullptr;
  ViewParams view;
  bool ortho = false;
  std::vector<DefaultLight> lights;
};

// A selection render: the named nodes are the selected ones. The message when one is missing.
std::string SelectNodes(Scene& scene, const OutputSettings& output) {
  if (output.selectedNodes.empty()) return "";
  CoreInterface* core = GetCoreInterface();
  core->ClearSelection();
  for (INode* n : scene.AllNodes()) n->selected = 0;
  for (const std::string& name : output.selectedNodes) {
    INode* n = scene.Root()->FindByName(name.c_str());
    if (!n || n == scene.Root()) return "the selection names no node \"" + name + "\"";
    n->selected = 1;
    core->SelectNode(n);
  }
  return "";
}

using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

// The bitmap the frames are rendered into, with the G-buffer channels asked for; null with the
// message when there is no memory for it.
BitmapPtr MakeOutputBitmap(const OutputSettings& output, const std::string& name,
                           std::string* error) {
  BitmapInfo bi;
  bi.name = name;
  bi.width = output.width;
  bi.height = output.height;
  bi.aspect = output.pixelAspect;
  bi.gamma = RendererGamma(output);
  BitmapPtr bm;
  try {
    bm.reset(TheManager()->Create(bi));
    bm->SetChannelsRequired(output.gbufferChannels);
    bm->CreateChannels(output.gbufferChannels);
  } catch (const std::bad_alloc&) {
    const double mb = double(output.width) * double(output.height) * 8.0 / (1024.0 * 1024.0);
    char size[64];
    std::snprintf(size, sizeof size, "%.0f MB", mb);
    *error = "not enough memory for the " + std::to_string(output.width) + "x" +
             std::to_string(output.height) + " image (" + size + " for its colours alone)";
    bm.reset();
  }
  return bm;
}

// One open renderer's frames: renders, hands on or writes each, in order.
class FrameLoop {
 public:
  FrameLoop(Scene& scene, Renderer& renderer, const OutputSettings& output,
            const JobOptions& options, JobView& view, Bitmap& bm, JobResult& result)
      : scene_(scene),
        renderer_(renderer),
        output_(output),
        options_(options),
        view_(view),
        bm_(bm),
        result_(result),
        progress_(options.progress),
        missing_(options.missingMaps),
        stats_(static_cast<IRenderStatistics*>(renderer.GetInterface(I_RENDER_STATISTICS))) {}

  // Open, every frame while none fails, Close. The renderer is closed also when it throws.
  void Run(const FramePlan& plan, std::ostream& out) {
    CoreInterface* core = GetCoreInterface();
    const HWND hwnd = core->GetMainWindow();
    core->SetCurrentRenderer(&renderer_);
    bool open = false;
    try {
      auto t0 = std::chrono::steady_clock::now();
      open = renderer_.Open(scene_.Root(), view_.viewNode, view_.ViewPar(), view_.rp, hwnd,
                            view_.lights.data(), int(view_.lights.size())) != 0;
      result_.openSeconds = SecondsSince(t0);
      if (!open) Fail(kExitRenderFailed, "the renderer could not open the scene");
      for (size_t i = 0; open && i < plan.todo.size(); ++i) {
        if (options_.onFrameStart)
          options_.onFrameStart(int(i), int(plan.todo.size()), plan.todo[i]);
        if (!Frame(plan.todo[i], plan.paths[i], hwnd, out)) break;
      }
      if (open) {
        open = false;
        t0 = std::chrono::steady_clock::now();
        renderer_.Close(hwnd);
        result_.closeSeconds = SecondsSince(t0);
        if (stats_) result_.closeStatistics = stats_->Statistics();
      }
    } catch (const std::exception& e) {
      Fail(kExitRenderFailed, std::string("the renderer failed: ") + e.what());
    } catch (...) {
      Fail(kExitRenderFailed, "the renderer failed");
    }
    // A renderer that threw while open still gets its Close, so it can let go of the scene.
    if (open) {
      try {
        renderer_.Close(hwnd);
      } catch (...) {
      }
    }
    core->SetCurrentRenderer(nullptr);
  }

 private:
  void Fail(int code, std::string message) {
    result_.exitCode = code;
    result_.message = std::move(message);
  }

  // Renders the frame and writes (or hands on) its bitmap; false ends the job.
  bool Frame(int frame, const std::string& path, HWND hwnd, std::ostream& out) {
    FrameRendParams frp;
    frp.ambient = scene_.ambient;
    frp.background = scene_.background;
    frp.globalLightLevel = scene_.globalLightLevel;
    const TimeValue t = TimeValue(frame * view_.ticks);
    if (view_.ortho) OrthographicView(scene_.viewNode, t, view_.view);
    FrameReport report;
    report.frame = frame;
    report.path = path;
    auto t0 = std::chrono::steady_clock::now();
    const int done = renderer_.Render(t, &bm_, frp, hwnd, &progress_, view_.ViewPar());
    report.seconds = SecondsSince(t0);
    if (stats_) report.statistics = stats_->Statistics();
    if (!done) {
      if (progress_.stopped)
        Fail(kExitStopped, "stopped by the user");
      else
        Fail(kExitRenderFailed, "the renderer failed on frame " + std::to_string(frame));
      return false;
    }
    // A frame the renderer left black because maps are missing is not a rendered frame.
    if (missing_.TakeRefused()) {
      Fail(kExitBadInput, "frame " + std::to_string(frame) +
                              " was not rendered: maps are missing (" +
                              (view_.rp.isNetRender ? "network render: the log lists them"
                                                    : "the missing maps were answered Cancel") +
                              ")");
      return false;
    }
    if (options_.onFrameRendered) options_.onFrameRendered();
    std::string error;
    if (options_.takeFrame) {
      if (!options_.takeFrame(bm_, &error)) {
        Fail(kExitBadInput, error);
        return false;
      }
      result_.frames.push_back(report);
      return true;
    }
    t0 = std::chrono::steady_clock::now();
    ImageOutputOptions image = options_.image;
    image.displayGamma = DisplayGamma(output_);
    const bool written =
        options_.writeFile
            ? options_.writeFile(bm_, frame, report.seconds, path, &error)
            : WriteImage(bm_, path, image, FrameMetadata(image, frame, report.seconds), &error);
    if (!written) {
      Fail(kExitBadInput, error);
      return false;
    }
    report.writeSeconds = SecondsSince(t0);
    result_.written.push_back(path);
    result_.frames.push_back(report);
    out << "Saved: " << path << std::endl;
    // A stop that came while the frame was finished or written: the file is whole, the job ends
    // here.
    if (options_.stopRequested && options_.stopRequested()) {
      Fail(kExitStopped, "stopped by the user");
      return false;
    }
    return true;
  }

  Scene& scene_;
  Renderer& renderer_;
  const OutputSettings& output_;
  const JobOptions& options_;
  JobView& view_;
  Bitmap& bm_;
  JobResult& result_;
  StopWatcher progress_;
  MissingMapsWatch missing_;
  IRenderStatistics* stats_;
};

}  // namespace

JobResult RunJob(Scene& scene, Renderer& renderer, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  if (std::string why = CheckOutput(output, frames); !why.empty()) return Fail(kExitBadInput, why);
  JobResult result;
  const FramePlan plan = PlanFrames(output, frames, options, out, result);
  if (plan.todo.empty()) return result;
  if (!options.takeFrame)
    if (std::string why = CheckFilesWritable(plan.paths); !why.empty())
      return Fail(kExitBadInput, why);
  SetTicksPerFrame(TicksPerFrame(output.frameRate));
  JobView view(scene, output, plan.todo.front());
  if (std::string why = SelectNodes(scene, output); !why.empty()) return Fail(kExitBadInput, why);
  std::string error;
  BitmapPtr bm = MakeOutputBitmap(output, plan.paths.front(), &error);
  if (!bm) return Fail(kExitRenderFailed, error);
  FrameLoop(scene, renderer, output, options, view, *bm, result).Run(plan, out);
  // The reports in the job's frame order (skipped frames were noted first).
  std::stable_sort(result.frames.begin(), result.frames.end(),
                   [&frames](const FrameReport& a, const FrameReport& b) {
                     return std::find(frames.begin(), frames.end(), a.frame) <
                            std::find(frames.begin(), frames.end(), b.frame);
                   });
  return result;
}

}  // namespace veltra::app
