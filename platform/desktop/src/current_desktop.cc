// Chooses the process's desktop from OMBRIX_DESKTOP, once.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/scene_source.h"
#include "desktop/x11_source.h"

namespace desktop {
namespace {

bool readFile(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text->append(chunk, n);
  }
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Written once, inside currentSource()'s call_once; never destroyed, like
// the source.
std::string& loadError() {
  static auto* error = new std::string;
  return *error;
}

// Writes why the desktop cannot be had to standard error and keeps it for
// currentSourceError().
std::nullptr_t refuse(std::string reason) {
  std::fprintf(stderr, "ombrix: %s\n", reason.c_str());
  loadError() = std::move(reason);
  return nullptr;
}

std::unique_ptr<Source> loadSceneFile(const char* path) {
  std::string text;
  if (!readFile(path, &text)) {
    return refuse(std::string("scene file ") + path + ": cannot be read");
  }
  std::string error;
  std::optional<Scene> scene = parseScene(text, path, &error);
  if (!scene) return refuse(std::move(error));
  return std::make_unique<SceneSource>(std::move(*scene));
}

std::unique_ptr<Source> load() {
  const char* chosen = std::getenv("OMBRIX_DESKTOP");
  if (chosen == nullptr || *chosen == '\0') {
    // A live display when there is one, the demo desktop otherwise.
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      std::string error;
      if (auto x11 = openX11Source(nullptr, &error)) return x11;
    }
    return std::make_unique<SceneSource>(builtinScene());
  }
  if (std::strcmp(chosen, "builtin") == 0) {
    return std::make_unique<SceneSource>(builtinScene());
  }
  if (std::strcmp(chosen, "x11") == 0) {
    std::string error;
    std::unique_ptr<Source> x11 = openX11Source(nullptr, &error);
    if (!x11) return refuse(std::move(error));
    return x11;
  }
  return loadSceneFile(chosen);
}

std::atomic<Source*> overridden{nullptr};

}  // namespace

void overrideCurrentSource(Source* source) { overridden = source; }

Source* currentSource() {
  if (Source* s = overridden.load()) return s;
  // Platform calls on any thread may be the first to ask.
  static std::once_flag once;
  static Source* current;
  std::call_once(once, [] { current = load().release(); });
  return current;
}

const std::string& currentSourceError() {
  currentSource();
  return loadError();
}

}  // namespace desktop
