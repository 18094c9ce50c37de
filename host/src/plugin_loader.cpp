#include "host/plugin_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/object.h"

namespace fs = std::filesystem;

namespace {

using LibDescriptionFn = LibDescriptionProc;
using LibNumberClassesFn = LibNumberClassesProc;
using LibClassDescFn = LibClassDescProc;
using LibVersionFn = LibVersionProc;

// More classes than any library offers: a larger count is a damaged library.
constexpr int kMaxClassesPerLibrary = 1024;

std::vector<LoadedLibrary>& Loaded() {
  static std::vector<LoadedLibrary>* v = new std::vector<LoadedLibrary>();
  return *v;
}

std::string Hex(unsigned long v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*lX", digits, v);
  return buf;
}

// Reads the library's description and classes. Plug-in code runs here; whatever it throws is
// turned into a problem instead of ending the host.
bool ReadLibrary(const std::string& path, LibDescriptionFn desc, LibNumberClassesFn num,
                 LibClassDescFn cls, LoadedLibrary& lib, std::vector<std::string>& problems) {
  try {
    const char* d = desc();
    lib.description = d ? d : "";
    const int n = num();
    if (n < 0 || n > kMaxClassesPerLibrary) {
      problems.push_back(path + ": LibNumberClasses answers " + std::to_string(n));
      return false;
    }
    for (int i = 0; i < n; ++i) {
      ClassDesc* c = cls(i);
      if (!c) continue;
      const char* name = c->ClassName();
      if (!name) {
        problems.push_back(path + ": class " + std::to_string(i) + " has no name; skipped");
        continue;
      }
      // Two classes with the same identity would make creation by class id ambiguous.
      std::string owner;
      if (ClassDesc* other = ClassDirectory::Instance().Find(c->SuperClassID(), c->ClassID())) {
        for (const ClassEntry& e : ClassDirectory::Instance().Entries())
          if (e.desc == other) owner = e.library;
      }
      for (ClassDesc* mine : lib.classes)
        if (mine->SuperClassID() == c->SuperClassID() && mine->ClassID() == c->ClassID())
          owner = "this library";
      if (!owner.empty()) {
        problems.push_back(path + ": class \"" + name + "\" (" + Hex(c->ClassID().PartA(), 8) +
                           ", " + Hex(c->ClassID().PartB(), 8) + ") is already registered by " +
                           owner + "; skipped");
        continue;
      }
      lib.classes.push_back(c);
    }
  } catch (const std::exception& e) {
    problems.push_back(path + ": the library failed while it was read: " + e.what());
    return false;
  } catch (...) {
    problems.push_back(path + ": the library failed while it was read");
    return false;
  }
  return true;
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
  if (!fs::is_regular_file(canon, ec)) {
    report.problems.push_back(canon + ": no such file");
    return false;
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
  std::string missing;
  const std::pair<const char*, void*> exports[] = {{"LibDescription", (void*)desc},
                                                   {"LibNumberClasses", (void*)num},
                                                   {"LibClassDesc", (void*)cls},
                                                   {"LibVersion", (void*)ver}};
  for (const auto& [name, fn] : exports)
    if (!fn) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) {
    report.problems.push_back(canon + ": not a plug-in (missing " + missing + ")");
    dlclose(h);
    return false;
  }
  unsigned long v = 0;
  try {
    v = ver();
  } catch (...) {
    report.problems.push_back(canon + ": the library failed while it was read");
    dlclose(h);
    return false;
  }
  if (!IsAcceptedLibVersion(v)) {
    report.problems.push_back(canon + ": plug-in version " + Hex(v, 8) +
                              " is not for this host (API " + std::to_string(HOST_API_NUMBER) +
                              " expected in bits 8..15)");
    dlclose(h);
    return false;
  }
  LoadedLibrary lib;
  lib.path = canon;
  lib.version = v;
  if (!ReadLibrary(canon, desc, num, cls, lib, report.problems)) {
    dlclose(h);
    return false;
  }
  for (ClassDesc* c : lib.classes) ClassDirectory::Instance().Register(c, canon);
  // The library stays loaded for the life of the process: its classes live in the directory.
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
    if (e.path().extension() == ".so" && e.is_regular_file(ec)) files.push_back(e.path().string());
  if (ec) report.problems.push_back(dir + ": cannot list: " + ec.message());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) LoadPluginLibrary(f, report);
  return report;
}

const std::vector<LoadedLibrary>& LoadedLibraries() { return Loaded(); }
