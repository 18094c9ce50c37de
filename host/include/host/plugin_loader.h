// Loading plug-in libraries: every shared library of a directory is opened, its LibVersion
// checked, its LibDescription read and each of its class descriptors registered with the class
// directory. A library that fails to open, lacks an export or has a version the host does not
// accept is reported with its path and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ClassDesc;

// The host's plug-in API version, in bits 8..15 of LibVersion.
constexpr unsigned long HOST_API_NUMBER = 5;

// The four exports of a plug-in library, with C linkage (cmake/veltra_plugin.cmake keeps every
// other symbol of the library out of its dynamic symbol table):
//   extern "C" const char* LibDescription();
//   extern "C" int LibNumberClasses();
//   extern "C" ClassDesc* LibClassDesc(int i);   // null for an index without a class
//   extern "C" ULONG LibVersion();               // ULONG: 32 bits (host/geom.h)
using LibDescriptionProc = const char* (*)();
using LibNumberClassesProc = int (*)();
using LibClassDescProc = ClassDesc* (*)(int);
using LibVersionProc = uint32_t (*)();

struct LoadedLibrary {
  std::string path;
  std::string description;
  unsigned long version = 0;
  std::vector<ClassDesc*> classes;
};

struct PluginLoadReport {
  std::vector<LoadedLibrary> loaded;
  std::vector<std::string> problems;  // "path: what went wrong"
};

// Loads every *.so of dir (in name order). Libraries already loaded are not loaded twice.
PluginLoadReport LoadPlugins(const std::string& dir);
// Loads one library file.
bool LoadPluginLibrary(const std::string& path, PluginLoadReport& report);
// The libraries loaded so far.
const std::vector<LoadedLibrary>& LoadedLibraries();
// Whether a LibVersion value is one the host accepts.
bool IsAcceptedLibVersion(unsigned long v);
