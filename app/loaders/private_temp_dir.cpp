/*
 * Makes one temporary directory on the first request and returns the same path afterwards, under a
 * lock so that two threads cannot each make one.
 */
#include "loaders/private_temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

struct PrivateDir {
  std::mutex lock;
  std::string path;
  ~PrivateDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

PrivateDir& Dir() {
  static PrivateDir dir;
  return dir;
}

}  // namespace

std::string PrivateTempDir(std::string* error) {
  PrivateDir& d = Dir();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.path.empty()) return d.path;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "veltra-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer. The
  // path is stored only on success, so a call after a failure tries again.
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    if (error)
      *error = "cannot make a private temporary directory in " + base.string() + ": " +
               std::strerror(errno);
    return std::string();
  }
  d.path = name.data();
  return d.path;
}

}  // namespace veltra::app
