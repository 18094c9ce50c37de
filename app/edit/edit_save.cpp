#include "edit/edit_save.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "host/image_io.h"
#include "host/scene_io.h"
#include "host/storage.h"
#include "loaders/vscene_writer.h"

namespace fs = std::filesystem;

namespace veltra::app {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ResolveSavePath(const EditedScene& s, const std::string& requested, std::string& path,
                     SaveKind& kind, std::string& why) {
  if (s.file.empty()) {
    why = "the demo scene has no file to save to";
    return false;
  }
  std::error_code ec;
  const fs::path scenePath = fs::absolute(s.file, ec).lexically_normal();
  const fs::path dir = scenePath.parent_path();
  fs::path target = scenePath;
  if (!requested.empty()) {
    // The system takes a name up to its first NUL: a name that holds one is not the one checked.
    if (requested.find('\0') != std::string::npos) {
      why = "the file name holds a NUL character";
      return false;
    }
    fs::path r(requested);
    if (r.is_relative()) r = dir / r;
    r = r.lexically_normal();
    if (r.parent_path() != dir || r.filename().empty()) {
      why = requested + ": a scene is saved only in its own directory " + dir.string();
      return false;
    }
    target = r;
  }
  const std::string ext = Lower(target.extension().string());
  if (ext == ".vsb") {
    kind = SaveKind::SavedScene;
  } else if (ext == ".vscene" || ext == ".json") {
    if (s.originalText.empty()) {
      why = target.string() +
            ": a native scene is written back only over a scene loaded from one (" + s.file +
            " is not); save it as .vsb";
      return false;
    }
    kind = SaveKind::NativeScene;
  } else {
    why = target.string() + ": expected a .vsb or .vscene file";
    return false;
  }
  if (fs::is_directory(target, ec)) {
    why = target.string() + ": it is a directory";
    return false;
  }
  path = target.string();
  return true;
}

bool SaveEditedScene(const EditedScene& s, const std::string& path, SaveKind kind,
                     std::string* error) {
  std::vector<uint8_t> bytes;
  if (kind == SaveKind::NativeScene) {
    std::string text;
    if (!RewriteNativeScene(s.originalText, path, *s.renderer, *s.scene, s.loadedMaterials, text,
                            error))
      return false;
    bytes.assign(text.begin(), text.end());
  } else {
    // The renderer's chunks as it holds its settings now; they say everything, so no settings by
    // name go on top of them. The session's scene keeps what it had.
    ISave save;
    if (s.renderer->Save(&save) != IO_OK) {
      if (error) *error = "cannot write " + path + ": the renderer could not save its settings";
      return false;
    }
    std::vector<uint8_t> chunks = save.Bytes();
    std::vector<std::pair<std::string, std::string>> settings;
    std::swap(s.scene->rendererChunks, chunks);
    std::swap(s.scene->rendererSettings, settings);
    SavedSceneInfo info;
    if (s.rendererClass) {
      info.rendererClass = s.rendererClass->ClassID();
      info.rendererName = s.rendererClass->ClassName() ? s.rendererClass->ClassName() : "";
    }
    info.searchPaths = s.searchPaths;
    const bool ok = SaveScene(*s.scene, info, bytes, error);
    std::swap(s.scene->rendererChunks, chunks);
    std::swap(s.scene->rendererSettings, settings);
    if (!ok) {
      if (error) *error = "cannot write " + path + ": " + *error;
      return false;
    }
  }
  // On disk before it takes the target's name: a crash leaves the old file or the new one.
  OutputFile f;
  if (!f.Open(path, error) || !f.Write(bytes.data(), bytes.size(), error)) return false;
  if (::fsync(f.Fd()) != 0) {
    if (error) *error = f.Failure(errno);
    return false;
  }
  return f.Commit(error);
}

}  // namespace veltra::app
