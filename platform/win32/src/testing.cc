// The stand-in's test interface beyond the GDI counts.
#include "desktop/desktop.h"
#include "imaging/picture.h"
#include "win32_testing.h"

namespace win32_testing {

ScopedScene::ScopedScene(desktop::Scene scene)
    : desktop_(std::make_unique<desktop::Desktop>(std::move(scene))) {
  desktop::overrideCurrentDesktop(desktop_.get());
}

ScopedScene::~ScopedScene() { desktop::overrideCurrentDesktop(nullptr); }

std::optional<desktop::Window> windowState(uint32_t handle) {
  desktop::Desktop* d = desktop::currentDesktop();
  if (d == nullptr) return std::nullopt;
  return d->read([handle](const desktop::Scene& s) {
    const desktop::Window* w = desktop::findWindow(s, handle);
    return w ? std::optional<desktop::Window>(*w) : std::nullopt;
  });
}

bool setWindowExStyle(uint32_t handle, uint32_t exStyle) {
  desktop::Desktop* d = desktop::currentDesktop();
  if (d == nullptr) return false;
  return d->update([&](desktop::Scene& s) {
    desktop::Window* w = desktop::findWindow(s, handle);
    if (w != nullptr) w->exStyle = exStyle;
    return w != nullptr;
  });
}

ScopedImagePixelLimit::ScopedImagePixelLimit(uint64_t pixels)
    : previous_(win32::imaging::maxPixels()) {
  win32::imaging::setMaxPixels(pixels);
}

ScopedImagePixelLimit::~ScopedImagePixelLimit() {
  win32::imaging::setMaxPixels(previous_);
}

}  // namespace win32_testing
