// The stand-in's test interface beyond the object counts.
#include "desktop/scene_source.h"
#include "macos_testing.h"

namespace macos_testing {

ScopedScene::ScopedScene(desktop::Scene scene)
    : source_(std::make_unique<desktop::SceneSource>(std::move(scene))) {
  desktop::overrideCurrentSource(source_.get());
}

ScopedScene::~ScopedScene() { desktop::overrideCurrentSource(nullptr); }

}  // namespace macos_testing
