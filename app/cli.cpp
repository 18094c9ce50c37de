/*
 * Turns the command line into a request and hands it to the function that serves it: rendering,
 * showing or editing settings, merging bands, writing a farm job or listing plug-ins. RunCli binds
 * the CLI11 options to local variables, which hold the user's values only after app.parse. From
 * there the order matters: leftover arguments are refused first, a merge returns before plug-ins
 * are loaded, and the other commands run once the host classes and the plug-ins are registered.
 * Bad input found here goes through the refuse lambda, which fixes the message form and the exit
 * code. Two scope objects change the echo prefix and the debug sink and put them back when RunCli
 * returns.
 */
#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "edit/edit_command.h"
#include "farm_commands.h"
#include "host/plugin_loader.h"
#include "host/scene.h"
#include "job.h"
#include "progress.h"
#include "render_command.h"
#include "settings_command.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

// Null stands for an id without a name here; PrintLibraries then prints the number alone, without
// the part in parentheses.
const char* SuperClassName(SClass_ID s) {
  switch (s) {
    case GEOMOBJECT_CLASS_ID:
      return "geometric object";
    case CAMERA_CLASS_ID:
      return "camera";
    case LIGHT_CLASS_ID:
      return "light";
    case SHAPE_CLASS_ID:
      return "shape";
    case HELPER_CLASS_ID:
      return "helper";
    case MATERIAL_CLASS_ID:
      return "material";
    case TEXMAP_CLASS_ID:
      return "texture map";
    case TEXMAP_CONTAINER_CLASS_ID:
      return "texture-map container";
    case OLD_TEXMAP_CONTAINER_CLASS_ID:
      return "texture-map container (old files)";
    case ATMOSPHERIC_CLASS_ID:
      return "atmosphere";
    case RENDERER_CLASS_ID:
      return "renderer";
    default:
      return nullptr;
  }
}

// digits is a minimum width that does not count the 0x: Hex(0x1F, 4) gives 0x001F, while a longer
// value is printed in full. The longest result, 0x and 16 digits, fits the buffer easily.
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
      // A class may return null for its name; streaming a null char pointer is undefined, so an
      // empty string takes its place.
      out << "  class        \"" << (c->ClassName() ? c->ClassName() : "") << "\"  super class "
          << Hex(c->SuperClassID(), 4) << (sname ? std::string(" (") + sname + ")" : "")
          << "  class id (" << Hex(c->ClassID().PartA(), 8) << ", " << Hex(c->ClassID().PartB(), 8)
          << ")  " << (c->IsPublic() ? "public" : "private") << "\n";
    }
  }
}

// Help of a command that takes veltra's own options ("veltra render --help"): its own usage and
// arguments, then the options of veltra that apply to it (all of them unless it names some), and
// veltra's footer.
class CommandHelp : public CLI::Formatter {
 public:
  // An empty list means that all of veltra's options are shown, not that none are.
  explicit CommandHelp(std::vector<std::string> only = {}) : only_(std::move(only)) {}

  // CLI11 calls this for the command it prints help for. The base class writes the command's own
  // part, and the options and footer are then taken from the outermost app, which is where
  // veltra's options are declared.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    const CLI::App* parent = app->get_parent();
    if (!parent) return text;
    while (parent->get_parent()) parent = parent->get_parent();  // "veltra farm slurm": veltra's
    // Leaves out the help and version flags and positionals. The names in only_ are compared with
    // get_name, which gives the long form with its dashes, so a list must say "--output" and not
    // "-o" or "output".
    std::vector<const CLI::Option*> options = parent->get_options([&](const CLI::Option* o) {
      if (o == parent->get_help_ptr() || o == parent->get_version_ptr() || o->get_positional())
        return false;
      return only_.empty() || std::find(only_.begin(), only_.end(), o->get_name()) != only_.end();
    });
    while (text.size() > 1 && text.back() == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    text += make_group("Options of veltra", false, options);
    text += "\n" + make_footer(parent);
    return text;
  }

 private:
  std::vector<std::string> only_;
};

// Starts what the host prints to standard error (message boxes, dialogs, log lines) with
// "veltra: ", like every message of the command, while the command runs.
struct EchoPrefixScope {
  // The destructor sets an empty prefix instead of the one that was there before, so these scopes
  // do not nest.
  EchoPrefixScope() { SetEchoPrefix("veltra: "); }
  ~EchoPrefixScope() { SetEchoPrefix(""); }
};

// Restores the debug sink the command replaced (RunCli may run several times in one process).
struct DebugSinkScope {
  // SetDebugSink returns the sink it replaces, so installing the new one and remembering the old
  // one happen in one step.
  explicit DebugSinkScope(DebugSink sink) : previous(SetDebugSink(std::move(sink))) {}
  ~DebugSinkScope() { SetDebugSink(previous); }
  DebugSink previous;
};

}  // namespace

// For an executable /opt/v/bin/veltra the first candidate is /opt/v/plugins, since
// lexically_normal folds "bin/.." away without looking at the disk. If the link cannot be read,
// the answer is "plugins" relative to the current directory.
std::string DefaultPluginDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "plugins";
  // The build tree keeps the plug-ins in build/plugins beside build/bin; an installed veltra in
  // PREFIX/bin finds them in PREFIX/lib/veltra/plugins.
  const fs::path built = (exe.parent_path() / ".." / "plugins").lexically_normal();
  const fs::path installed =
      (exe.parent_path() / ".." / VELTRA_INSTALL_PLUGIN_DIR).lexically_normal();
  // The installed directory wins only if it exists and the build one does not. When neither exists
  // the build path is returned, so the result may name a directory that is not there.
  if (!fs::is_directory(built, ec) && fs::is_directory(installed, ec)) return installed.string();
  return built.string();
}

// Returns the process exit code. The messages of this function go to the two streams passed in, so
// a caller can capture them by passing its own.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app(
      "Veltra renders scenes with the Veltra raytracer, running its plug-ins the way "
      "their 3D animation host does.",
      "veltra");
  app.set_version_flag("--version", "veltra " VELTRA_VERSION);
  RenderRequest q;
  std::string pluginDir;
  bool verbose = false;
  // Kept optional because "not given" differs from every value: --threads 0 asks for all
  // processors, while no --threads leaves the choice to the code that takes the request. They are
  // copied into q after parsing.
  std::optional<int> threads, superBlack;
  std::optional<float> fps, pixelAspect, gamma, editorTiling;

  // Output and frames.
  app.add_option(
      "-o,--output", q.output,
      "Image to write: .png or .exr; '#' runs and %04d take the frame number (default: the scene's "
      "output file, else SCENE.png; demo.png for the demo)");
  app.add_option("-f,--frames", q.frames,
                 "Frames to render: 5, 0-99, 0-99:5, 1,3,5-10:2 (default: the scene's range)");
  app.add_option(
      "--frames-from-env", q.framesFromEnv,
      "Render one task of a job array: the variable holds the task index (SLURM_ARRAY_TASK_ID, "
      "JOB_COMPLETION_INDEX)");
  app.add_option("--chunk", q.chunk, "Frames per task with --frames-from-env (default 1)");
  app.add_option("--index-base", q.indexBase,
                 "The index of the first task with --frames-from-env (default 0)");
  app.add_flag("--skip-existing", q.skipExisting, "Do not render frames whose file exists");
  app.add_option("-s,--size", q.size, "Image size WxH, like 640x480");
  app.add_option("--pixel-aspect", pixelAspect, "Pixel aspect of the image");
  app.add_option(
      "--gamma", gamma,
      "Display gamma PNG files are encoded for (default 2.2; 1 = linear; EXR files stay linear)");
  app.add_option("--fps", fps, "Frame rate (frames per second) of the scene's animation");
  app.add_option("--gbuffer", q.gbuffer,
                 "G-buffer channels written into the EXR: z, mtl, node, uv, normal, realpix, "
                 "coverage, bg, renderid (comma-separated)");
  app.add_option("--png-depth", q.pngDepth, "Bits per PNG channel: 8 or 16 (default 8)");
  app.add_option(
      "--png-alpha", q.pngAlpha,
      "on: PNG files keep the alpha channel (the background is transparent); off: RGB only "
      "(default: the scene's output setting, off)");
  app.add_option("--exr-pixel", q.exrPixel, "EXR colour channels: half or float (default half)");
  // Renderer.
  app.add_option("--set", q.sets,
                 "A renderer setting by name, name=value (repeatable), like samplesPerPixel=4")
      ->allow_extra_args(false);
  app.add_option("--renderer", q.renderer,
                 "The renderer class to use (default: the first one found)");
  app.add_option("-t,--threads", threads,
                 "Render threads: 0 every processor (default), 1 switches multi-threading off; the "
                 "renderer uses "
                 "at most 16");
  app.add_option(
      "--camera", q.camera,
      "The camera (or light) node of the scene to render from (default: the scene's camera)");
  // Host render parameters.
  app.add_option("--region", q.region,
                 "Render only the pixels x0,y0,x1,y1 (the host's region render)");
  app.add_option("--lines", q.lines,
                 "Render only the image lines FROM-TO (the renderer's region lines)");
  app.add_option(
      "--band", q.band,
      "Render band K of N of every frame into a band file (K/N; veltra merge makes the frame)");
  app.add_option("--blowup", q.blowup, "Blow the rectangle x0,y0,x1,y1 up to the whole image");
  app.add_option("--selected", q.selected, "Render only these nodes: NAME,...");
  app.add_option("--fields", q.fields, "Field rendering: odd or even first (none: frames)");
  app.add_flag("--network", q.network,
               "Render as a network render (no dialogs; missing maps go to the log)");
  app.add_option("--video-check", q.videoCheck,
                 "Video colour check: ntsc or pal, with :flag, :luma or :saturation");
  app.add_option("--super-black", superBlack, "Super black with this threshold (0..65535)");
  app.add_flag("--render-hidden", q.renderHidden, "Render hidden objects");
  app.add_flag("--force-two-sided", q.forceTwoSided, "Render both sides of every face");
  app.add_flag("--environment-alpha", q.environmentAlpha, "Use the environment map's alpha");
  app.add_flag("--no-background-antialias", q.noBackgroundAntialias,
               "Do not anti-alias against the background");
  app.add_flag("--no-displacement", q.noDisplacement, "Switch displacement mapping off");
  app.add_flag("--material-editor", q.materialEditor,
               "Render as the material editor's sample slots do");
  app.add_option("--material-editor-tiling", editorTiling, "Material-editor tiling");
  app.add_flag("--material-editor-aa", q.materialEditorAntialias, "Material-editor anti-aliasing");
  // Scene input.
  app.add_option("--search-path", q.searchPaths,
                 "Another directory to look for textures in (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--missing-maps", q.missingMaps,
                 "Answer to the renderer's Missing Maps dialog: continue or cancel");
  app.add_flag("--strict", q.strict, "A missing texture is an error");
  app.add_flag("--check", q.check, "Check the scene and the settings, render nothing");
  app.add_option("--save-scene", q.saveScene, "Also write the whole scene as a saved scene (.vsb)");
  // Feedback.
  app.add_option("--progress", q.progress,
                 "Progress: auto, bar, lines, openjd or none (default auto)");
  app.add_option("--stats-json", q.statsJson,
                 "Write the job's statistics (times, memory, renderer counts) as JSON");
  app.add_option(
      "--plugins", pluginDir,
      "Directory of the plug-in libraries (default: ../plugins beside the executable, or "
      "../" VELTRA_INSTALL_PLUGIN_DIR " where it is installed)");
  app.add_flag("-v,--verbose", verbose, "Show the plug-ins' debug lines");
  app.add_flag("-q,--quiet", q.quiet, "Show no progress and no summary");
  // Set before the first subcommand is added, because a CLI11 subcommand copies its parent's
  // footer when it is created. That is why the commands with a CommandHelp clear their own: the
  // text would otherwise appear twice.
  app.footer(
      "Without a command veltra renders the built-in demo scene.\n"
      "Exit codes: 0 done, 1 bad input, 2 stopped by the user, 3 render failure.");
  CLI::App* render =
      app.add_subcommand("render", "Render a scene file (.vscene, .obj, .gltf, .glb, .vsb)");
  render->add_option("scene", q.scene, "The scene file (default: the built-in demo scene)");
  render->formatter(std::make_shared<CommandHelp>());
  render->footer("");  // the help ends with veltra's own footer after its options
  CLI::App* plugins = app.add_subcommand("plugins", "List the plug-in libraries and their classes");
  // This list and the ones below only choose what the help shows. With fallthrough the command
  // still accepts veltra's other options, so a list has to be kept in step with what the command
  // really uses.
  plugins->formatter(
      std::make_shared<CommandHelp>(std::vector<std::string>{"--plugins", "--verbose"}));
  plugins->footer("");
  CLI::App* settings = app.add_subcommand(
      "settings", "Show the renderer's settings as its render dialog shows them");
  std::string settingsScene;
  bool settingsJson = false;
  settings->add_option("scene", settingsScene, "The scene file (default: the built-in demo scene)");
  settings->add_flag("--json", settingsJson, "Write the pages as JSON");
  // These are the options copied into SettingsRequest further down, plus the two that act while
  // the plug-ins are loaded.
  settings->formatter(std::make_shared<CommandHelp>(
      std::vector<std::string>{"--set", "--renderer", "--search-path", "--plugins", "--verbose"}));
  settings->footer("");
  settings->fallthrough();
  MergeRequest merge;
  CLI::App* mergeCommand =
      app.add_subcommand("merge", "Merge the band files of a frame into the frame file");
  mergeCommand->add_option("output", merge.output, "The frame file to write (.png or .exr)")
      ->required();
  mergeCommand->add_option("bands", merge.bands, "The frame's band files")->required();
  mergeCommand->add_flag("--remove-bands", merge.removeBands,
                         "Remove the band files once the frame is written");
  // A merge returns before the plug-ins are loaded and takes only skipExisting from q, so no other
  // option of veltra has an effect on it.
  mergeCommand->formatter(
      std::make_shared<CommandHelp>(std::vector<std::string>{"--skip-existing"}));
  mergeCommand->footer("");
  FarmRequest farm;
  CLI::App* farmCommand = app.add_subcommand("farm", "Write render-farm jobs for a scene");
  CLI::App* slurm =
      farmCommand->add_subcommand("slurm",
                                  "Write (and submit) the Slurm job arrays that render a scene; "
                                  "arguments after -- go to every render task");
  slurm->add_option("scene", farm.scene, "The scene file")->required();
  slurm->add_option("--bands", farm.bands, "Bands per frame (default 1: whole frames)");
  slurm->add_option("--partition", farm.partition, "The Slurm partition");
  slurm->add_option("--time", farm.time, "The time limit of each task (sbatch --time)");
  slurm->add_option("--mem", farm.mem, "The memory of each task (sbatch --mem)");
  slurm->add_option("--account", farm.account, "The Slurm account");
  slurm->add_option("--cpus", farm.cpus, "Processors per task (default: Slurm's)");
  slurm->add_option("--retries", farm.retries,
                    "Reruns of a task whose veltra was killed (default 2)");
  slurm->add_option("--name", farm.name, "The job name (default: the scene's name)");
  slurm->add_option("--job-dir", farm.jobDir,
                    "The directory of the scripts and logs (default NAME.farm)");
  slurm->add_flag("--submit", farm.submit, "Submit the job through sbatch");
  slurm->formatter(std::make_shared<CommandHelp>(
      std::vector<std::string>{"--output", "--frames", "--chunk", "--plugins"}));
  slurm->footer("");
  // "veltra farm" alone has nothing to run, so CLI11 reports the missing subcommand as a parse
  // error, which ends in refuse.
  farmCommand->require_subcommand(1);
  CLI::App* edit =
      app.add_subcommand("edit", "Edit the renderer's settings in a web page with a live preview");
  EditRequest eq;
  edit->add_option("scene", eq.scene, "The scene file")->required();
  edit->add_option("--port", eq.port,
                   "The port to listen on, on 127.0.0.1 (default: any free one)");
  bool noOpen = false;
  edit->add_flag("--no-open", noOpen, "Only print the address; open no browser");
  edit->formatter(std::make_shared<CommandHelp>(
      std::vector<std::string>{"--renderer", "--search-path", "--plugins", "--verbose"}));
  edit->footer("");
  edit->fallthrough();
  // Zero is allowed because veltra without a command renders the demo; two commands on one line
  // are not.
  app.require_subcommand(0, 1);
  // Options of veltra itself may follow the command ("veltra plugins --plugins DIR").
  render->fallthrough();
  plugins->fallthrough();
  mergeCommand->fallthrough();
  farmCommand->fallthrough();
  slurm->fallthrough();
  app.allow_extras();  // unknown arguments end up in remaining() and get our own message

  // A farm job (--progress openjd) that cannot start ends with openjd_fail as well.
  const bool openjd = OpenJDRequested(argc, argv);
  // usage adds the hint about --help, which suits a mistyped command line but not a missing
  // directory or renderer. The failure also goes to out for a farm job, as that is where its
  // progress is reported. The return value is meant to be returned straight from RunCli.
  auto refuse = [&](const std::string& message, bool usage) {
    err << "veltra: " << message << (usage ? "\nRun 'veltra --help' for usage.\n" : "\n");
    if (openjd) ReportOpenJDFail(out, message);
    return kExitBadInput;
  };
  // "veltra farm slurm SCENE ... -- ARGS": ARGS go to every render task as they are.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "farm" && std::string(argv[i + 1]) == "slurm") {
      // Works on argv before CLI11 sees it, so options meant for the render tasks are not taken as
      // options of this run. Only the first "--" splits the line; later ones are passed on with
      // the rest.
      for (int j = i + 2; j < argc; ++j)
        if (std::string(argv[j]) == "--") {
          // For "veltra farm slurm a.obj -- --gamma 1" argc is 7 and j is 4: renderArgs becomes
          // --gamma and 1, and argc drops to 4, so the parser sees the line only up to a.obj.
          farm.renderArgs.assign(argv + j + 1, argv + argc);
          argc = j;
          break;
        }
      break;
    }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing too, with exit code 0; app.exit prints their
    // text, and this is not a failure.
    if (e.get_exit_code() == 0) return app.exit(e, out, err);  // --help, --version
    return refuse(e.what(), true);
  }
  // Anything left over is an unknown command, option or argument.
  std::vector<std::string> rest = app.remaining();
  // With extras allowed, a leftover may be held by the command that was reading it instead of by
  // app, so the commands are asked in turn and the first one that holds something supplies the
  // message.
  if (rest.empty()) rest = plugins->remaining();
  if (rest.empty()) rest = render->remaining();
  if (rest.empty()) rest = settings->remaining();
  if (rest.empty()) rest = mergeCommand->remaining();
  if (rest.empty()) rest = slurm->remaining();
  if (rest.empty()) rest = edit->remaining();
  if (!rest.empty()) {
    const std::string& first = rest.front();
    // A lone "-" is not treated as an option and is reported as a command or an argument instead.
    if (first.size() > 1 && first[0] == '-')
      return refuse("unknown option \"" + first + "\"", true);
    // With no command parsed, the first word must have been meant as one: "veltra scene.obj" ends
    // here, because a scene file is accepted only after a command such as render.
    if (!plugins->parsed() && !render->parsed() && !settings->parsed() && !mergeCommand->parsed() &&
        !farmCommand->parsed() && !edit->parsed())
      return refuse("unknown command \"" + first +
                        "\" (commands: render, settings, merge, farm slurm, edit, plugins)",
                    true);
    return refuse("unexpected argument \"" + first + "\"", true);
  }
  q.threads = threads;
  q.superBlack = superBlack;
  q.frameRate = fps;
  q.pixelAspect = pixelAspect;
  q.gamma = gamma;
  q.materialEditorTiling = editorTiling;

  // Created after the refusals for bad usage, which write "veltra: " themselves. It lives until
  // RunCli returns and so covers whichever command runs below.
  const EchoPrefixScope echoPrefix;
  // Merging works on band files alone, so it does not wait for plug-ins and succeeds on a machine
  // that has none.
  if (mergeCommand->parsed()) {
    merge.skipExisting = q.skipExisting;
    return RunMerge(merge, out, err);
  }
  // Held by pointer so that the sink is replaced only with --verbose and yet stays in place until
  // RunCli returns. The lambda refers to err, so it must not remain installed after that.
  std::unique_ptr<DebugSinkScope> debug;
  if (verbose)
    debug =
        std::make_unique<DebugSinkScope>([&err](const std::string& s) { err << s << std::flush; });
  // Plug-ins.
  if (!pluginDir.empty()) {
    std::error_code ec;
    // A directory the user named must exist. The default one is not tested here; if it is absent,
    // that shows up in the load report.
    if (!fs::is_directory(pluginDir, ec))
      return refuse("the plug-in directory " + pluginDir + " does not exist", false);
  } else {
    pluginDir = DefaultPluginDir();
  }
  // The host's own classes first: scenes use them, and a plug-in may not take their ids.
  RegisterHostClasses();
  // The commands below take the report by reference, so it has to stay alive until they return.
  const PluginLoadReport report = LoadPlugins(pluginDir);
  // When nothing was loaded, the warning about a missing directory is dropped, as the plug-in
  // listing and the missing-renderer message below name the directory themselves. The filter
  // depends on the wording LoadPlugins uses, so the two texts must change together.
  for (const std::string& p : report.problems)
    if (!report.loaded.empty() || p.find("no such plug-in directory") == std::string::npos)
      err << "veltra: warning: " << p << "\n";

  if (plugins->parsed()) {
    PrintLibraries(report, pluginDir, out);
    return kExitDone;
  }
  if (settings->parsed()) {
    SettingsRequest sq;
    sq.scene = settingsScene;
    sq.sets = q.sets;
    sq.searchPaths = q.searchPaths;
    sq.renderer = q.renderer;
    sq.json = settingsJson;
    return RunSettings(sq, report, out, err);
  }
  if (slurm->parsed()) {
    // These four are options of veltra itself, which the farm command shares, so they are copied
    // from q. pluginDir is already resolved here, default included, and the job does not have to
    // search for it again.
    farm.output = q.output;
    farm.frames = q.frames;
    farm.chunk = q.chunk;
    farm.pluginDir = pluginDir;
    return RunFarmSlurm(farm, out, err);
  }
  if (edit->parsed()) {
    eq.open = !noOpen;
    eq.searchPaths = q.searchPaths;
    eq.renderer = q.renderer;
    return RunEdit(eq, report, out, err);
  }
  // Stops here only if the user named no renderer; with --renderer the request goes on to
  // RunRender even when no public renderer was found.
  if (!FirstPublicRenderer(report) && q.renderer.empty())
    return refuse("no renderer plug-in found in " + pluginDir, false);
  // Comparing addresses makes sure that err really is the standard error stream: if a caller
  // passes another stream, a terminal on descriptor 2 says nothing about where the text goes. The
  // && then leaves isatty uncalled.
  const bool tty = &err == &std::cerr && isatty(STDERR_FILENO);
  return RunRender(q, report, out, err, tty);
}

}  // namespace veltra::app
