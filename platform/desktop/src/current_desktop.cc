#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/desktop.h"

namespace desktop {

void Desktop::delay(const std::string& call) const {
  const uint32_t ms =
      read([&](const Scene& s) { return s.faults.delayFor(call); });
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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

// Loads the desktop OMBRIX_DESKTOP names; on failure writes why to
// standard error, keeps it in *error and returns null.
std::unique_ptr<Desktop> load(std::string* error) {
  const char* path = std::getenv("OMBRIX_DESKTOP");
  if (path == nullptr || *path == '\0') {
    return std::make_unique<Desktop>(builtinScene());
  }
  std::string text;
  std::optional<Scene> scene;
  if (!readFile(path, &text)) {
    *error = std::string("scene file ") + path + ": cannot be read";
  } else {
    scene = parseScene(text, path, error);
  }
  if (!scene) {
    std::fprintf(stderr, "ombrix: %s\n", error->c_str());
    return nullptr;
  }
  return std::make_unique<Desktop>(std::move(*scene));
}

}  // namespace

namespace {
std::atomic<Desktop*> overridden{nullptr};

// Written once, inside currentDesktop()'s call_once; never destroyed, like
// the desktop.
std::string& loadError() {
  static auto* error = new std::string;
  return *error;
}
}  // namespace

void overrideCurrentDesktop(Desktop* desktop) { overridden = desktop; }

Desktop* currentDesktop() {
  if (Desktop* d = overridden.load()) return d;
  // Loaded once per process and kept for its life; platform calls on any
  // thread may be the first to ask.
  // Never destroyed: a capture may still be running on a pool thread while
  // the process exits.
  static std::once_flag once;
  static Desktop* current;
  std::call_once(once, [] { current = load(&loadError()).release(); });
  return current;
}

const std::string& currentDesktopError() {
  currentDesktop();
  return loadError();
}

}  // namespace desktop
