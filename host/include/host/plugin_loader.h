// Loading plug-in libraries: every shared library of a directory is opened, its LibVersion
// checked, its LibDescription read and each of its class descriptors registered with the class
// directory. A library that fails to open, lacks an export or has a version the host does not
// accept is reported with its path and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin_exports.h"

class ClassDesc;

// The host's plug-in API version, in bits 8..15 of LibVersion.
constexpr unsigned long HOST_API_NUMBER = 5;

// The four exports of a plug-in library (host/plugin_exports.h), called through pointers of
// exactly their declared types.
using LibDescriptionProc = decltype(&LibDescription);
using LibNumberClassesProc = decltype(&LibNumberClasses);
using LibClassDescProc = decltype(&LibClassDesc);
using LibVersionProc = decltype(&LibVersion);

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
