// A desktop held in memory: a scene, composed into pixels on request and
// changed by moves and opacities. Every access takes the one lock, since
// captures run on pool threads while the JavaScript thread moves windows.
#pragma once

#include <mutex>

#include "desktop/export.h"
#include "desktop/scene.h"
#include "desktop/source.h"

namespace desktop {

class DESKTOP_EXPORT SceneSource : public Source {
 public:
  explicit SceneSource(Scene scene) : scene_(std::move(scene)) {}

  const char* kind() const override { return "scene"; }
  // A version-1 scene's one monitor is the desktop window's rectangle.
  std::vector<Monitor> monitors() override;
  std::optional<Screen> screen() override;
  std::optional<Edges> primaryMonitor() override;
  // Windows the scene's faults make vanish are kept, marked gone.
  std::vector<Window> windows() override;
  // A window the scene's faults make vanish reads as gone: nullopt.
  std::optional<Window> window(uint32_t handle) override;
  bool capture(const Rect& area, uint8_t* pixels, size_t stride) override;
  // A window's frame is its rectangle filled with its colour.
  bool canCaptureWindows() override { return true; }
  WindowFrame captureWindow(uint32_t handle, const Rect& bounds,
                            uint8_t* pixels, size_t stride) override;
  bool moveWindow(uint32_t handle, const Rect& bounds) override;
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override;
  const Faults& faults() const override { return scene_.faults; }
  // A move damages the old and the new rectangle, an opacity the window's.
  std::unique_ptr<DamageListener> listenForDamage() override;

 private:
  // The topmost window with `handle`, or null. Called under the lock.
  Window* find(uint32_t handle);

  std::mutex mutex_;
  Scene scene_;
  DamageHub damage_;
};

// Composes the frame `scene` shows over `area` (screen coordinates) into
// `pixels`: area.height rows, top row first, `stride` bytes apart, each
// pixel the bytes blue, green, red, 0. Parts of the area outside the
// virtual screen are black.
DESKTOP_EXPORT void composeFrame(const Scene& scene, const Rect& area,
                                 uint8_t* pixels, size_t stride);

}  // namespace desktop
