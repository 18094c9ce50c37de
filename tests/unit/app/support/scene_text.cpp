/*
 * Puts scene text on disk and loads it through the command's own loader, so that tests go through
 * real files. SceneErrorOf calls LoadSceneText, which calls WriteFile, and an empty dir falls back
 * to TestDir. TestDir wipes its directory on every call, so a second call in one test deletes the
 * files of the first.
 */
#include "support/scene_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/plugin_loader.h"
#include "loaders/scene_error.h"
#include "loaders/scene_loader.h"

namespace fs = std::filesystem;

namespace veltra::test {

fs::path TestDir() {
  // Needs a running test: current_test_info() is null outside one.
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path d = fs::path(::testing::TempDir()) /
               ("veltra_app_" + std::string(t->test_suite_name()) + "_" + t->name());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string WriteFile(const fs::path& dir, const std::string& name, const std::string& text) {
  const fs::path p = dir / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}

app::LoadedScene LoadSceneText(const std::string& text, const std::string& name,
                               const fs::path& dir) {
  RegisterHostClasses();
  return app::LoadSceneFile(WriteFile(dir.empty() ? TestDir() : dir, name, text),
                            app::LoadOptions());
}

std::string SceneErrorOf(const std::string& text, const std::string& name, const fs::path& dir) {
  // Settled once here and passed on, so that the prefix cut from the message is the directory the
  // scene was written to.
  const fs::path d = dir.empty() ? TestDir() : dir;
  try {
    LoadSceneText(text, name, d);
  } catch (const app::SceneError& e) {
    std::string m = e.what();
    const std::string prefix = d.string();
    for (size_t at; (at = m.find(prefix)) != std::string::npos;)
      m.replace(at, prefix.size(), "DIR");
    return m;
  }
  return "";
}

bool LoadRaytraceMaterial() {
  // The static keeps the first result, so a failed load is not tried again.
  static const bool loaded = [] {
    RegisterHostClasses();
    PluginLoadReport report;
    return LoadPluginLibrary(VELTRA_BINARY_DIR "/plugins/veltramtl.so", report);
  }();
  return loaded;
}

}  // namespace veltra::test
