#include "host/plugin_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "host/object.h"

namespace fs = std::filesystem;

namespace {

using LibDescriptionFn = const char* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDesc* (*)(int);
using LibVersionFn = unsigned long (*)();

std::vector<LoadedLibrary>& Loaded() {
  static std::vector<LoadedLibrary>* v = new std::vector<LoadedLibrary>();
  return *v;
}

}  // namespace

bool IsAcceptedLibVersion(unsigned long v) { return ((v >> 8) & 0xff) == HOST_API_NUMBER; }

bool LoadPluginLibrary(const std::string& path, PluginLoadReport& report) {
  std::error_code ec;
  std::string canon = fs::weakly_canonical(path, ec).string();
  if (canon.empty()) canon = path;
  for (const LoadedLibrary& l : Loaded())
    if (l.path == canon) {
      report.loaded.push_back(l);
      return true;
    }
  void* h = dlopen(canon.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    report.problems.push_back(canon + ": cannot load: " + (e ? e : "unknown error"));
    return false;
  }
  auto desc = reinterpret_cast<LibDescriptionFn>(dlsym(h, "LibDescription"));
  auto num = reinterpret_cast<LibNumberClassesFn>(dlsym(h, "LibNumberClasses"));
  auto cls = reinterpret_cast<LibClassDescFn>(dlsym(h, "LibClassDesc"));
  auto ver = reinterpret_cast<LibVersionFn>(dlsym(h, "LibVersion"));
  std::vector<std::string> missing;
  if (!desc) missing.push_back("LibDescription");
  if (!num) missing.push_back("LibNumberClasses");
  if (!cls) missing.push_back("LibClassDesc");
  if (!ver) missing.push_back("LibVersion");
  if (!missing.empty()) {
    std::string m;
    for (const std::string& s : missing) m += (m.empty() ? "" : ", ") + s;
    report.problems.push_back(canon + ": not a plug-in (missing " + m + ")");
    dlclose(h);
    return false;
  }
  unsigned long v = ver();
  if (!IsAcceptedLibVersion(v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%08lX", v);
    report.problems.push_back(canon + ": plug-in version " + buf + " is not for this host (API " +
                              std::to_string(HOST_API_NUMBER) + ")");
    dlclose(h);
    return false;
  }
  LoadedLibrary lib;
  lib.path = canon;
  const char* d = desc();
  lib.description = d ? d : "";
  lib.version = v;
  int n = num();
  for (int i = 0; i < n; ++i) {
    ClassDesc* c = cls(i);
    if (!c) continue;
    lib.classes.push_back(c);
    ClassDirectory::Instance().Register(c, canon);
  }
  // The library stays loaded for the life of the process.
  Loaded().push_back(lib);
  report.loaded.push_back(lib);
  return true;
}

PluginLoadReport LoadPlugins(const std::string& dir) {
  PluginLoadReport report;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    report.problems.push_back(dir + ": no such plug-in directory");
    return report;
  }
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".so") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) LoadPluginLibrary(f, report);
  return report;
}

const std::vector<LoadedLibrary>& LoadedLibraries() { return Loaded(); }
