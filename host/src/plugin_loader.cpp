#include "host/plugin_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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

// Whether a library file is whole. dlopen maps the parts of the file that the program headers
// name and touches them; a page past the end of a truncated file ends the process with SIGBUS
// instead of an error. So the ELF header, the program headers and every part they name (and the
// section headers, the last thing a cut-short file loses) must lie inside the file. Empty when
// they do, or when the file is no library of this machine's class (dlopen says why); what is
// wrong otherwise.
std::string CheckLibraryFile(const std::string& path) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return "cannot read the file: " + ec.message();
  std::ifstream in(path, std::ios::binary);
  Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) {
    if (size >= SELFMAG && std::memcmp(&eh, ELFMAG, SELFMAG) == 0)
      return "the file is truncated (" + std::to_string(size) + " bytes, less than its ELF header)";
    return "";  // not ELF: dlopen names it
  }
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "";
  const int nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (eh.e_ident[EI_CLASS] != nativeClass) return "";  // another machine's library: dlopen says so
  // The furthest end of the file's parts (a sum past 64 bits counts as the largest end).
  uint64_t need = sizeof eh;
  const char* what = "ELF header";
  auto reach = [&](uint64_t offset, uint64_t length, const char* part) {
    const uint64_t end = offset > UINT64_MAX - length ? UINT64_MAX : offset + length;
    if (end > need) {
      need = end;
      what = part;
    }
  };
  if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr))
    return "damaged ELF header (no program headers)";
  reach(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Phdr), "program headers");
  if (need > size)
    return "the file is truncated (" + std::to_string(size) + " bytes; its " + what +
           " end at byte " + std::to_string(need) + ")";
  std::vector<Phdr> ph(eh.e_phnum);
  in.seekg(std::streamoff(eh.e_phoff));
  if (!in.read(reinterpret_cast<char*>(ph.data()), std::streamsize(ph.size() * sizeof(Phdr))))
    return "cannot read the program headers";
  for (const Phdr& p : ph)
    if (p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC || p.p_type == PT_INTERP ||
        p.p_type == PT_NOTE || p.p_type == PT_GNU_EH_FRAME)
      reach(p.p_offset, p.p_filesz, "segments");
  if (eh.e_shoff != 0 && eh.e_shnum != 0)
    reach(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize, "section headers");
  if (need > size)
    return "the file is truncated (" + std::to_string(size) + " bytes; its " + what +
           " end at byte " + std::to_string(need) + ")";
  return "";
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
  if (const std::string why = CheckLibraryFile(canon); !why.empty()) {
    report.problems.push_back(canon + ": cannot load: " + why);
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
