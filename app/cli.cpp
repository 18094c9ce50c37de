#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host/plugin_loader.h"
#include "host/scene.h"
#include "job.h"
#include "progress.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

const char* SuperClassName(SClass_ID s) {
  switch (s) {
    case GEOMOBJECT_CLASS_ID: return "geometric object";
    case CAMERA_CLASS_ID: return "camera";
    case LIGHT_CLASS_ID: return "light";
    case SHAPE_CLASS_ID: return "shape";
    case HELPER_CLASS_ID: return "helper";
    case MATERIAL_CLASS_ID: return "material";
    case TEXMAP_CLASS_ID: return "texture map";
    case TEXMAP_CONTAINER_CLASS_ID: return "texture-map container";
    case OLD_TEXMAP_CONTAINER_CLASS_ID: return "texture-map container (old files)";
    case ATMOSPHERIC_CLASS_ID: return "atmosphere";
    case RENDERER_CLASS_ID: return "renderer";
    default: return nullptr;
  }
}

std::string Hex(unsigned long v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*lX", digits, v);
  return buf;
}

void PrintLibraries(const PluginLoadReport& report, const std::string& dir, std::ostream& out) {
  if (report.loaded.empty()) {
    out << "no plug-in libraries in " << dir << "\n";
    return;
  }
  for (const LoadedLibrary& lib : report.loaded) {
    out << lib.path << "\n";
    out << "  description  \"" << lib.description << "\"\n";
    out << "  version      " << Hex(lib.version, 8) << "\n";
    for (ClassDesc* c : lib.classes) {
      const char* sname = SuperClassName(c->SuperClassID());
      out << "  class        \"" << (c->ClassName() ? c->ClassName() : "") << "\"  super class "
          << Hex(c->SuperClassID(), 4) << (sname ? std::string(" (") + sname + ")" : "")
          << "  class id (" << Hex(c->ClassID().PartA(), 8) << ", " << Hex(c->ClassID().PartB(), 8)
          << ")  " << (c->IsPublic() ? "public" : "private") << "\n";
    }
  }
}

// Restores the debug sink the command replaced (RunCli may run several times in one process).
struct DebugSinkScope {
  explicit DebugSinkScope(DebugSink sink) : previous(SetDebugSink(std::move(sink))) {}
  ~DebugSinkScope() { SetDebugSink(previous); }
  DebugSink previous;
};

}  // namespace

std::string DefaultPluginDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "plugins";
  return (exe.parent_path() / ".." / "plugins").lexically_normal().string();
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app("Veltra renders scenes with the Veltra raytracer, running its plug-ins the way "
               "their 3D animation host does.",
               "veltra");
  app.set_version_flag("--version", "veltra " VELTRA_VERSION);
  std::string output = "demo.png";
  std::string pluginDir;
  bool verbose = false, quiet = false;
  app.add_option("-o,--output", output,
                 "Image to write: .png or .exr (default demo.png)");
  app.add_option("--plugins", pluginDir,
                 "Directory of the plug-in libraries (default: ../plugins beside the executable)");
  app.add_flag("-v,--verbose", verbose, "Show the plug-ins' debug lines");
  app.add_flag("-q,--quiet", quiet, "Show no progress");
  app.footer(
      "Without a command veltra renders the built-in demo scene.\n"
      "Exit codes: 0 done, 1 bad input, 2 stopped by the user, 3 render failure.");
  CLI::App* plugins = app.add_subcommand("plugins", "List the plug-in libraries and their classes");
  app.require_subcommand(0, 1);
  // Options of veltra itself may follow the command ("veltra plugins --plugins DIR").
  plugins->fallthrough();
  app.allow_extras();  // unknown arguments end up in remaining() and get our own message

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e, out, err);  // --help, --version
    err << "veltra: " << e.what() << "\nRun 'veltra --help' for usage.\n";
    return kExitBadInput;
  }
  // Anything left over is an unknown command, option or argument.
  std::vector<std::string> rest = app.remaining();
  if (rest.empty()) rest = plugins->remaining();
  if (!rest.empty()) {
    const std::string& first = rest.front();
    if (first.size() > 1 && first[0] == '-')
      err << "veltra: unknown option \"" << first << "\"";
    else if (!plugins->parsed())
      err << "veltra: unknown command \"" << first << "\" (commands: plugins)";
    else
      err << "veltra: unexpected argument \"" << first << "\"";
    err << "\nRun 'veltra --help' for usage.\n";
    return kExitBadInput;
  }

  std::unique_ptr<DebugSinkScope> debug;
  if (verbose) debug = std::make_unique<DebugSinkScope>([&err](const std::string& s) { err << s << std::flush; });
  // Plug-ins.
  if (!pluginDir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(pluginDir, ec)) {
      err << "veltra: the plug-in directory " << pluginDir << " does not exist\n";
      return kExitBadInput;
    }
  } else {
    pluginDir = DefaultPluginDir();
  }
  // The host's own classes first: scenes use them, and a plug-in may not take their ids.
  RegisterHostClasses();
  const PluginLoadReport report = LoadPlugins(pluginDir);
  for (const std::string& p : report.problems)
    if (!report.loaded.empty() || p.find("no such plug-in directory") == std::string::npos)
      err << "veltra: warning: " << p << "\n";

  if (plugins->parsed()) {
    PrintLibraries(report, pluginDir, out);
    return kExitDone;
  }

  // The demo render: for now an empty scene (the built-in demo scene comes with the scene
  // loaders).
  ClassDesc* renderer = FirstPublicRenderer(report);
  if (!renderer) {
    err << "veltra: no renderer plug-in found in " << pluginDir << "\n";
    return kExitBadInput;
  }
  Scene scene;
  OutputSettings settings = scene.output;
  settings.outputName = output;
  const std::vector<int> frames = {settings.frameStart};
  const bool tty = &err == &std::cerr && isatty(STDERR_FILENO);
  TerminalProgress progress(err, tty, quiet);
  InterruptGuard interrupt;
  JobOptions options;
  options.out = &out;
  options.progress = &progress;
  const JobResult result = RunJob(scene, renderer, settings, frames, options);
  progress.Finish();
  if (result.exitCode != kExitDone) err << "veltra: " << result.message << "\n";
  return result.exitCode;
}

}  // namespace veltra::app
