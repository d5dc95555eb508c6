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

ScopedImagePixelLimit::ScopedImagePixelLimit(uint64_t pixels)
    : previous_(win32::imaging::maxPixels()) {
  win32::imaging::setMaxPixels(pixels);
}

ScopedImagePixelLimit::~ScopedImagePixelLimit() {
  win32::imaging::setMaxPixels(previous_);
}

}  // namespace win32_testing
