// One desktop per process: the scene it was loaded from, changed in memory
// by the platform calls that move, restyle or fade windows. Every access
// goes through a lock, since captures run on worker-pool threads while the
// JavaScript thread moves windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "desktop/scene.h"

namespace desktop {

class Desktop {
 public:
  explicit Desktop(Scene scene) : scene_(std::move(scene)) {}

  // Runs f(const Scene&) under the lock and returns its result.
  template <typename F>
  auto read(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const Scene&>(scene_));
  }

  // Runs f(Scene&) under the lock and returns its result.
  template <typename F>
  auto update(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(scene_);
  }

  // Sleeps for the delay the scene's faults give `call`, if any, outside the
  // lock so other calls go on meanwhile.
  void delay(const std::string& call) const;

  // Composes the frame the screen shows over `area` (screen coordinates)
  // into `pixels`: area.height rows, top row first, `stride` bytes apart,
  // each pixel the bytes blue, green, red, 0. Parts of the area outside the
  // virtual screen are black.
  void composeFrame(const Rect& area, uint8_t* pixels, size_t stride) const;

 private:
  mutable std::mutex mutex_;
  Scene scene_;
};

// Composes `scene` as Desktop::composeFrame does, without locking.
void composeFrame(const Scene& scene, const Rect& area, uint8_t* pixels,
                  size_t stride);

// The process's desktop, chosen on first use: the scene file named by
// OMBRIX_DESKTOP, or the built-in scene when it is unset. Returns null when
// the scene file cannot be read or parsed; the reason is written once to
// standard error.
Desktop* currentDesktop();

// Why currentDesktop() is null: the line it wrote to standard error, without
// the "ombrix: " prefix (e.g. "scene file s.json: field \"windws\": unknown
// key"). Empty when the desktop loaded. Chooses the desktop first if no call
// has yet.
const std::string& currentDesktopError();

// Makes currentDesktop() return `desktop` (or, with null, the process's own
// desktop again). For tests; see win32_testing::ScopedScene.
void overrideCurrentDesktop(Desktop* desktop);

// Finds a window by the low 32 bits of its handle, or returns null.
// Amortised constant time. Where a scene gives several windows one handle,
// the handle names one of them (the topmost, unless the windows were
// reordered in place since the last lookup of an absent handle); calls by
// handle cannot reach the others.
Window* findWindow(Scene& scene, uint32_t handle);
const Window* findWindow(const Scene& scene, uint32_t handle);

}  // namespace desktop
