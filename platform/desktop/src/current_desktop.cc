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

std::unique_ptr<Desktop> load() {
  const char* path = std::getenv("OMBRIX_DESKTOP");
  if (path == nullptr || *path == '\0') {
    return std::make_unique<Desktop>(builtinScene());
  }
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
  return std::make_unique<Desktop>(std::move(*scene));
}

}  // namespace

namespace {
std::atomic<Desktop*> overridden{nullptr};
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
  std::call_once(once, [] { current = load().release(); });
  return current;
}

}  // namespace desktop
