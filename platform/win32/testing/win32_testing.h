// What the stand-in Win32 platform lets tests see of its state, and how
// they give it a desktop of their own. Never used by the product.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/scene.h"

#define WIN32_TESTING_API __attribute__((visibility("default")))

namespace desktop {
class Desktop;
}

namespace win32_testing {

struct GdiCounts {
  int screenDeviceContexts = 0;  // from GetDC, not yet released
  int memoryDeviceContexts = 0;  // from CreateCompatibleDC, not yet deleted
  int bitmaps = 0;               // from CreateCompatibleBitmap, not deleted
  bool operator==(const GdiCounts& o) const {
    return screenDeviceContexts == o.screenDeviceContexts &&
           memoryDeviceContexts == o.memoryDeviceContexts &&
           bitmaps == o.bitmaps;
  }
};

WIN32_TESTING_API GdiCounts liveGdiObjects();

// A copy of the current desktop's window that `handle` names (low 32 bits),
// or nullopt.
WIN32_TESTING_API std::optional<desktop::Window> windowState(uint32_t handle);

// Sets a window's extended style behind the module's back; false when no
// window has that handle.
WIN32_TESTING_API bool setWindowExStyle(uint32_t handle, uint32_t exStyle);

// Shows `scene` as the desktop for the object's lifetime, then restores the
// process's own desktop. Not nestable.
class WIN32_TESTING_API ScopedScene {
 public:
  explicit ScopedScene(desktop::Scene scene);
  ~ScopedScene();
  ScopedScene(const ScopedScene&) = delete;
  ScopedScene& operator=(const ScopedScene&) = delete;

  desktop::Desktop& desktop() { return *desktop_; }

 private:
  std::unique_ptr<desktop::Desktop> desktop_;
};

}  // namespace win32_testing
