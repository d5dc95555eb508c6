// The stand-in's test interface beyond the GDI counts.
#include "desktop/scene_source.h"
#include "imaging/picture.h"
#include "win32_testing.h"
#include "window_state.h"

namespace win32_testing {

// The source is borrowed and must outlive this object. Window state is forgotten on both sides of
// the switch, so none carries over between sources.
ScopedSource::ScopedSource(desktop::Source& source) {
  win32::forgetWindowState();
  desktop::overrideCurrentSource(&source);
}

ScopedSource::~ScopedSource() {
  desktop::overrideCurrentSource(nullptr);
  win32::forgetWindowState();
}

ScopedScene::ScopedScene(desktop::Scene scene)
    : source_(std::make_unique<desktop::SceneSource>(std::move(scene))) {
  win32::forgetWindowState();
  desktop::overrideCurrentSource(source_.get());
}

// The override goes first, while `source_` still exists; members are destroyed after this body.
ScopedScene::~ScopedScene() {
  desktop::overrideCurrentSource(nullptr);
  win32::forgetWindowState();
}

// Keeps the earlier limit before setting the new one, so nested scopes unwind correctly.
ScopedImagePixelLimit::ScopedImagePixelLimit(uint64_t pixels)
    : previous_(win32::imaging::maxPixels()) {
  win32::imaging::setMaxPixels(pixels);
}

ScopedImagePixelLimit::~ScopedImagePixelLimit() {
  win32::imaging::setMaxPixels(previous_);
}

}  // namespace win32_testing
