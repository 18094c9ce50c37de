/*
 * Prepares one host and one working directory per process, then serves each input from it. Init
 * fills the directory string that the other functions read, so it has to run first. After that a
 * target writes its input with WriteInput, runs its reader and calls EndInput, which empties only
 * the temporary directory; the input files stay and are overwritten by the next input of the same
 * name.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/core.h"
#include "host/object.h"
#include "host/plugin_loader.h"

namespace fs = std::filesystem;

// Undefined-behaviour reports end the run (the build makes none recoverable) with their stack.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

namespace veltra::fuzz {

namespace {

// Init first calls this before it registers RemoveWorkDir with atexit, so the string is destroyed
// after that handler has run and the handler can still read it.
std::string& Dir() {
  static std::string dir;
  return dir;
}

void RemoveWorkDir() {
  std::error_code ec;
  if (!Dir().empty()) fs::remove_all(Dir(), ec);
}

}  // namespace

void Init() {
  static bool done = false;
  if (done) return;
  done = true;

  // One directory per process (libFuzzer's -jobs run several), removed at exit. The loaders'
  // own temporary files (images taken out of glTF files) go below it too.
  const fs::path base = fs::temp_directory_path();
  Dir() = (base / ("veltra-fuzz-" + std::to_string(getpid()))).string();
  std::error_code ec;
  // Process ids are reused, so a directory an aborted run left behind (atexit handlers do not run
  // on abort) may have this name.
  fs::remove_all(Dir(), ec);
  fs::create_directories(fs::path(Dir()) / "tmp");
  // Set only after base was read, since temp_directory_path itself looks at TMPDIR.
  setenv("TMPDIR", (fs::path(Dir()) / "tmp").c_str(), 1);
  std::atexit(RemoveWorkDir);
  for (const char* sub : {"mesh", "textures"})
    fs::copy(fs::path(VELTRA_SOURCE_DIR) / "examples" / sub, fs::path(Dir()) / sub,
             fs::copy_options::recursive, ec);
  fs::copy(fs::path(VELTRA_SOURCE_DIR) / "tests/scenes/materials/ruler.png",
           fs::path(Dir()) / "ruler.png", ec);

  SetDebugSink(nullptr);
  SetLogSink([](const std::string&) {});
  SetMessageBoxEcho(false);
  SetMessageBoxPolicy(nullptr);
  SetDialogPolicy(nullptr);
  SetExitHook([](int code) {
    std::fprintf(stderr, "fuzz: the host exit hook was called with %d\n", code);
    std::abort();
  });

  RegisterHostClasses();
  // VELTRA_FUZZ_NO_PLUGINS=1 leaves the raytrace material out (its classes are then unknown).
  if (!std::getenv("VELTRA_FUZZ_NO_PLUGINS")) {
    PluginLoadReport report;
    if (!LoadPluginLibrary(VELTRA_FUZZ_PLUGIN_DIR "/veltramtl.so", report)) {
      for (const std::string& p : report.problems) std::fprintf(stderr, "fuzz: %s\n", p.c_str());
      std::fprintf(stderr, "fuzz: the raytrace material plug-in did not load\n");
      std::abort();
    }
  }
}

const std::string& WorkDir() { return Dir(); }

std::string WriteInput(const std::string& name, std::string_view bytes) {
  const std::string path = Dir() + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then, as
  // on a full disk.
  f.close();
  if (!f) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
  return path;
}

void EndInput() {
  ClearRecordedMessageBoxes();
  ClearRecordedDialogs();
  ClearRecordedLogLines();
  std::error_code ec;
  const fs::path tmp = fs::path(Dir()) / "tmp";
  for (const fs::directory_entry& e : fs::directory_iterator(tmp, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace veltra::fuzz
