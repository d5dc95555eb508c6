// Chooses the process's desktop from OMBRIX_DESKTOP, once.
#include <atomic>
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

std::unique_ptr<Source> loadSceneFile(const char* path) {
  std::string text;
  if (!readFile(path, &text)) {
    std::fprintf(stderr, "ombrix: scene file %s: cannot be read\n", path);
    return nullptr;
  }
  std::string error;
  std::optional<Scene> scene = parseScene(text, path, &error);
  if (!scene) {
    std::fprintf(stderr, "ombrix: %s\n", error.c_str());
    return nullptr;
  }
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
    if (!x11) std::fprintf(stderr, "ombrix: %s\n", error.c_str());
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

}  // namespace desktop
