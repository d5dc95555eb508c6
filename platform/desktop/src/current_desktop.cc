// Chooses the process's desktop from OMBRIX_DESKTOP, once.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/scene_source.h"
#include "desktop/wayland_source.h"
#include "desktop/x11_source.h"

namespace desktop {
namespace {

// Reads the whole file into `text`. Returns 0, or the errno of the open or
// read that failed.
int readFile(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return errno;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text->append(chunk, n);
  }
  const int error = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
  std::fclose(file);
  return error;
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

std::unique_ptr<Source> readSceneFile(const char* path) {
  std::string text;
  if (const int error = readFile(path, &text)) {
    std::string reason = std::string("scene file ") + path +
                         ": cannot be read: " + std::strerror(error);
    // Most often a desktop's name mistyped, or a path relative to another
    // directory.
    if (error == ENOENT) {
      reason +=
          " (OMBRIX_DESKTOP is a scene file's path, \"x11\", \"wayland\" "
          "or \"builtin\")";
    }
    return refuse(std::move(reason));
  }
  std::string error;
  std::optional<Scene> scene = parseScene(text, path, &error);
  if (!scene) return refuse(std::move(error));
  return std::make_unique<SceneSource>(std::move(*scene));
}

// A scene too large for the memory the process may have is refused like any
// other, never an exception out of the first platform call.
std::unique_ptr<Source> loadSceneFile(const char* path) {
  try {
    return readSceneFile(path);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The text and the document are gone by now, so the message fits.
  return refuse(std::string("scene file ") + path +
                ": too large for the memory available");
}

// The X clients of a Wayland session that cannot be captured (weston has
// neither screencopy nor a portal): listed, moved and faded through its
// XWayland, while a capture fails with the session's own reason, which
// says what the session lacks, rather than XWayland's, which says only to
// capture through Wayland.
class UncapturedSession : public Source {
 public:
  UncapturedSession(std::unique_ptr<Source> xClients, std::string why)
      : x_(std::move(xClients)), why_(std::move(why)) {}

  const char* kind() const override { return "wayland"; }
  // As the Wayland source's: no monitors yet.
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Screen> screen() override { return x_->screen(); }
  std::optional<Edges> primaryMonitor() override {
    return x_->primaryMonitor();
  }
  std::vector<Window> windows() override { return x_->windows(); }
  std::vector<Window> windowsWith(const WindowDetails& wanted) override {
    return x_->windowsWith(wanted);
  }
  std::optional<Window> window(uint32_t handle) override {
    return x_->window(handle);
  }
  bool capture(const Rect&, uint8_t*, size_t) override {
    std::call_once(said_,
                   [&] { std::fprintf(stderr, "ombrix: %s\n", why_.c_str()); });
    setLastSourceFailure(why_);
    return false;
  }
  bool moveWindow(uint32_t handle, const Rect& bounds) override {
    return x_->moveWindow(handle, bounds);
  }
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override {
    return x_->setOpacity(handle, alpha);
  }

 private:
  const std::unique_ptr<Source> x_;
  const std::string why_;
  std::once_flag said_;
};

// The user's own desktop: their Wayland session where it can be captured,
// else their X display. Never a made-up one: without either, no desktop.
std::unique_ptr<Source> loadUserDesktop() {
  std::string why;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    // An X server that DISPLAY names and that is not the session's own (an
    // Xvfb started from a Wayland terminal) is the desktop the process was
    // given; the session's XWayland is only a part of the Wayland one.
    const char* display = std::getenv("DISPLAY");
    std::unique_ptr<Source> x11;
    if (display != nullptr && *display != '\0') {
      std::string error;
      bool xwayland = true;
      x11 = openX11Source(nullptr, &error, &xwayland);
      if (x11 && !xwayland) return x11;
    }
    if (auto session = openWaylandSource(nullptr, &why)) return session;
    if (x11) return std::make_unique<UncapturedSession>(std::move(x11), why);
    why += "; ";
  }
  std::string error;
  if (auto x11 = openX11Source(nullptr, &error)) return x11;
  return refuse(why + error);
}

std::unique_ptr<Source> load() {
  const char* chosen = std::getenv("OMBRIX_DESKTOP");
  if (chosen == nullptr || *chosen == '\0') return loadUserDesktop();
  if (std::strcmp(chosen, "builtin") == 0) {
    return std::make_unique<SceneSource>(builtinScene());
  }
  if (std::strcmp(chosen, "wayland") == 0) {
    std::string error;
    std::unique_ptr<Source> session = openWaylandSource(nullptr, &error);
    if (!session) return refuse(std::move(error));
    return session;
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

namespace {
thread_local std::string lastFailure;
thread_local FailureKind lastKind = FailureKind::kOther;
}  // namespace

const std::string& lastSourceFailure() { return lastFailure; }

void setLastSourceFailure(std::string why) {
  setLastSourceFailure(std::move(why), FailureKind::kOther);
}

FailureKind lastSourceFailureKind() { return lastKind; }

void setLastSourceFailure(std::string why, FailureKind kind) {
  lastFailure = std::move(why);
  lastKind = kind;
}

const std::string& currentSourceError() {
  currentSource();
  return loadError();
}

}  // namespace desktop
