// The stand-in's test interface beyond the object counts.
#include "desktop/desktop.h"
#include "macos_testing.h"

namespace macos_testing {

ScopedScene::ScopedScene(desktop::Scene scene)
    : desktop_(std::make_unique<desktop::Desktop>(std::move(scene))) {
  desktop::overrideCurrentDesktop(desktop_.get());
}

ScopedScene::~ScopedScene() { desktop::overrideCurrentDesktop(nullptr); }

}  // namespace macos_testing
