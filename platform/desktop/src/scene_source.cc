/*
 * Supplies the fallback behaviour of a capture source and a source that answers from a scene held
 * in memory. The fallbacks hand out heap memory, report no faults and decline window capture and
 * damage listening. The scene source reads and changes its scene under one mutex, so a frame never
 * mixes the states before and after a move. Moves and opacity changes also feed the damage object
 * from which listeners are obtained.
 */
#include "desktop/scene_source.h"

#include <cstdlib>

namespace desktop {

std::shared_ptr<uint8_t> Source::heapMemory(size_t size) {
  auto* bytes = static_cast<uint8_t*>(std::malloc(size));
  if (bytes == nullptr) return nullptr;
  // The deleter must be free, to match malloc; it also runs if allocating the shared_ptr's own
  // bookkeeping throws.
  return std::shared_ptr<uint8_t>(bytes, std::free);
}

std::shared_ptr<uint8_t> Source::surfaceMemory(size_t size) {
  return heapMemory(size);
}

// The wanted details are ignored, so the caller gets whatever windows() fills in.
std::vector<Window> Source::windowsWith(const WindowDetails& /*wanted*/) {
  return windows();
}

const Faults& Source::faults() const {
  static const Faults none;
  return none;
}

// Callers hold mutex_ already and must keep it while they use the result, which points into
// scene_.windows. If a handle occurs twice, the first window wins.
Window* SceneSource::find(uint32_t handle) {
  for (Window& w : scene_.windows) {
    if (w.handle == handle) return &w;
  }
  return nullptr;
}

std::optional<Screen> SceneSource::screen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Screen{scene_.screen, scene_.bitsPerPixel};
}

std::optional<Edges> SceneSource::primaryMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Edges{scene_.desktopLeft, scene_.desktopTop, scene_.desktopRight,
               scene_.desktopBottom};
}

std::vector<Window> SceneSource::windows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Window> snapshot = scene_.windows;
  for (Window& w : snapshot) {
    // A vanishing window keeps its place in the list but loses everything except its handle,
    // whereas window() reports the same handle as absent.
    if (scene_.faults.vanishing.count(w.handle) == 0) continue;
    const uint32_t handle = w.handle;
    w = Window{};
    w.handle = handle;
    w.gone = true;
  }
  return snapshot;
}

std::optional<Window> SceneSource::window(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = find(handle);
  if (w == nullptr || scene_.faults.vanishing.count(handle) != 0) {
    return std::nullopt;
  }
  return *w;
}

bool SceneSource::capture(const Rect& area, uint8_t* pixels, size_t stride) {
  std::lock_guard<std::mutex> lock(mutex_);
  composeFrame(scene_, area, pixels, stride);
  return true;
}

std::unique_ptr<DamageListener> Source::listenForDamage() { return nullptr; }

bool Source::canCaptureWindows() {
  setLastSourceFailure(std::string("capturing a window is not built for ") +
                       kind() + " desktops");
  return false;
}

Source::WindowFrame Source::captureWindow(uint32_t, const Rect&, uint8_t*,
                                          size_t) {
  // Called only for its side effect of recording the failure message; the result is known.
  canCaptureWindows();
  return WindowFrame::kUnsupported;
}

std::optional<double> Source::windowScale(const Rect&) { return std::nullopt; }

std::string Source::unreadableWindow(uint32_t) { return {}; }

Source::WindowFrame SceneSource::captureWindow(uint32_t handle,
                                               const Rect& bounds,
                                               uint8_t* pixels, size_t stride) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = find(handle);
  if (w == nullptr || scene_.faults.vanishing.count(handle) != 0) {
    return WindowFrame::kGone;
  }
  // Only the size is compared: a window moved from 0,0 to 50,50 at 200×100 is still read, but one
  // now 201 wide is not.
  if (w->bounds.width != bounds.width || w->bounds.height != bounds.height) {
    return WindowFrame::kResized;
  }
  for (int32_t y = 0; y < bounds.height; ++y) {
    uint8_t* p = pixels + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < bounds.width; ++x, p += 4) {
      p[0] = w->color.b;
      p[1] = w->color.g;
      p[2] = w->color.r;
      p[3] = 255;
    }
  }
  return WindowFrame::kRead;
}

std::unique_ptr<DamageListener> SceneSource::listenForDamage() {
  return damage_.listen();
}

// The damage is reported after the change, under the lock: a watcher that
// takes it then reads the changed scene.
bool SceneSource::moveWindow(uint32_t handle, const Rect& bounds) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = find(handle);
  if (w == nullptr) return false;
  const Rect before = w->bounds;
  w->bounds = bounds;
  damage_.add({before, bounds});
  return true;
}

bool SceneSource::setOpacity(uint32_t handle, std::optional<uint8_t> alpha) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = find(handle);
  if (w == nullptr) return false;
  // Compared before the assignment, so setting the same opacity again succeeds without reporting
  // damage.
  const bool changed = w->opacity != alpha;
  w->opacity = alpha;
  if (changed) damage_.add(w->bounds);
  return true;
}

}  // namespace desktop
