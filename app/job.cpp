#include "job.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host/storage.h"
#include "output/frame_path.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

constexpr int kMaxImageSide = 65536;

JobResult Fail(int code, std::string message) {
  JobResult r;
  r.exitCode = code;
  r.message = std::move(message);
  return r;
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

struct BitmapDeleter {
  void operator()(Bitmap* b) const { b->DeleteThis(); }
};

std::string ClassNameOf(ClassDesc* d) { return d->ClassName() ? d->ClassName() : "(unnamed)"; }

// Checks the job's input before anything is created; an empty message means all is well.
std::string CheckInput(ClassDesc* renderer, const OutputSettings& output,
                       const std::vector<int>& frames) {
  if (!renderer) return "no renderer plug-in found";
  if (renderer->SuperClassID() != RENDERER_CLASS_ID)
    return std::string("\"").append(ClassNameOf(renderer)).append("\" is not a renderer");
  if (output.width < 1 || output.height < 1 || output.width > kMaxImageSide ||
      output.height > kMaxImageSide)
    return "output size " + std::to_string(output.width) + "x" + std::to_string(output.height) +
           " is out of range (1..65536 on each side)";
  if (!(output.pixelAspect > 0.0f)) return "the pixel aspect must be above 0";
  if (!(output.gamma > 0.0f)) return "the output gamma must be above 0";
  if (!(output.frameRate > 0.0f) || output.frameRate > float(TIME_TICKSPERSEC))
    return "the frame rate must lie in 0..4800 frames per second";
  if (output.gbufferChannels >> GBUFFER_CHANNEL_COUNT)
    return "unknown G-buffer channels requested";
  if (frames.empty()) return "no frames to render";
  if (output.outputName.empty()) return "no output file given";
  if (FormatOf(output.outputName) == ImageFormat::Unknown)
    return output.outputName + ": unknown image type (use .png or .exr)";
  return "";
}

}  // namespace

ClassDesc* FirstPublicRenderer(const PluginLoadReport& report) {
  for (const LoadedLibrary& lib : report.loaded)
    for (ClassDesc* c : lib.classes)
      if (c->SuperClassID() == RENDERER_CLASS_ID && c->IsPublic()) return c;
  return nullptr;
}

JobResult RunJob(Scene& scene, ClassDesc* rendererClass, const OutputSettings& output,
                 const std::vector<int>& frames, const JobOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  if (std::string why = CheckInput(rendererClass, output, frames); !why.empty())
    return Fail(kExitBadInput, why);

  // Output files.
  const bool several = frames.size() > 1;
  std::vector<std::string> paths;
  for (int f : frames) paths.push_back(FramePath(output.outputName, f, several));

  // The renderer, with the settings stored in the scene.
  Renderer* renderer = nullptr;
  try {
    auto* made = static_cast<Animatable*>(rendererClass->Create(0));
    renderer = dynamic_cast<Renderer*>(made);
    if (made && !renderer) made->DeleteThis();
  } catch (...) {
    renderer = nullptr;
  }
  if (!renderer) return Fail(kExitRenderFailed, "the renderer \"" + ClassNameOf(rendererClass) + "\" could not be created");
  std::unique_ptr<Renderer, void (*)(Renderer*)> owned(renderer, [](Renderer* r) { r->DeleteMe(); });
  if (!scene.rendererChunks.empty()) {
    ILoad load(scene.rendererChunks, "the scene's renderer settings");
    if (renderer->Load(&load) != IO_OK)
      return Fail(kExitBadInput, load.Error().empty() ? "the scene's renderer settings are damaged" : load.Error());
    load.RunPostLoadCallbacks();
  }
  if (!scene.rendererSettings.empty()) {
    auto* names = static_cast<IParameterNames*>(renderer->GetInterface(I_PARAMETER_NAMES));
    if (!names)
      return Fail(kExitBadInput, "the renderer \"" + ClassNameOf(rendererClass) + "\" takes no settings by name");
    for (const auto& [name, value] : scene.rendererSettings) {
      std::string error;
      if (!names->SetParameter(name.c_str(), value.c_str(), error))
        return Fail(kExitBadInput, "renderer setting " + name + "=" + value + ": " + error);
    }
  }

  // Their directories, once the input has passed every check.
  for (const std::string& p : paths) {
    const fs::path dir = fs::path(p).parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec) && !fs::create_directories(dir, ec))
      return Fail(kExitBadInput, "cannot create the output directory " + dir.string() + ": " + ec.message());
  }

  // The job's parameters: render settings, the view, the default lights, the output bitmap.
  const int ticks = std::max(1, int(std::lround(TIME_TICKSPERSEC / output.frameRate)));
  SetTicksPerFrame(ticks);
  RendParams rp = output.rend;
  rp.frameDur = ticks;
  rp.envMap = scene.EnvMap();
  rp.atmos = scene.Atmos();
  INode* viewNode = scene.viewNode;
  ViewParams view = scene.hasDefaultView ? scene.defaultView : ViewParams();
  ViewParams* viewPar = viewNode ? nullptr : &view;
  const Matrix3 worldToCam =
      viewNode ? Inverse(viewNode->GetObjectTM(TimeValue(frames.front() * ticks))) : view.affineTM;
  std::vector<DefaultLight> lights = Scene::MakeDefaultLights(worldToCam);

  BitmapInfo bi;
  bi.name = paths.front();
  bi.width = output.width;
  bi.height = output.height;
  bi.aspect = output.pixelAspect;
  bi.gamma = output.gamma;
  std::unique_ptr<Bitmap, BitmapDeleter> bm(TheManager()->Create(bi));
  bm->SetChannelsRequired(output.gbufferChannels);
  bm->CreateChannels(output.gbufferChannels);

  Interface* core = GetCOREInterface();
  const HWND hwnd = core->GetMAXHWnd();
  StopWatcher progress(options.progress);
  JobResult result;
  auto fail = [&result](int code, std::string message) {
    result.exitCode = code;
    result.message = std::move(message);
  };
  core->SetCurrentRenderer(renderer);
  bool open = false;
  try {
    open = renderer->Open(scene.Root(), viewNode, viewPar, rp, hwnd, lights.data(), int(lights.size())) != 0;
    if (!open) fail(kExitRenderFailed, "the renderer could not open the scene");
    for (size_t i = 0; open && i < frames.size(); ++i) {
      FrameRendParams frp;
      frp.ambient = scene.ambient;
      frp.background = scene.background;
      frp.globalLightLevel = scene.globalLightLevel;
      const TimeValue t = TimeValue(frames[i] * ticks);
      if (!renderer->Render(t, bm.get(), frp, hwnd, &progress, viewPar)) {
        if (progress.stopped)
          fail(kExitStopped, "stopped by the user");
        else
          fail(kExitRenderFailed, "the renderer failed on frame " + std::to_string(frames[i]));
        break;
      }
      std::string error;
      if (!WriteImage(*bm, paths[i], options.image, &error)) {
        fail(kExitRenderFailed, error);
        break;
      }
      result.written.push_back(paths[i]);
      out << "Saved: " << paths[i] << std::endl;
    }
    if (open) {
      open = false;
      renderer->Close(hwnd);
    }
  } catch (const std::exception& e) {
    fail(kExitRenderFailed, std::string("the renderer failed: ") + e.what());
  } catch (...) {
    fail(kExitRenderFailed, "the renderer failed");
  }
  // A renderer that threw while open still gets its Close, so it can let go of the scene.
  if (open) {
    try {
      renderer->Close(hwnd);
    } catch (...) {
    }
  }
  core->SetCurrentRenderer(nullptr);
  return result;
}

}  // namespace veltra::app
