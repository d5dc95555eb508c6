// The stand-in's test interface beyond the GDI counts.
#include "desktop/desktop.h"
#include "win32_testing.h"

namespace win32_testing {

ScopedScene::ScopedScene(desktop::Scene scene)
    : desktop_(std::make_unique<desktop::Desktop>(std::move(scene))) {
  desktop::overrideCurrentDesktop(desktop_.get());
}

ScopedScene::~ScopedScene() { desktop::overrideCurrentDesktop(nullptr); }

}  // namespace win32_testing
