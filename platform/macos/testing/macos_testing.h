// What the stand-in macOS platform lets tests see of its state, and how
// they give it a desktop of their own. Never used by the product.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "desktop/scene.h"

#define MACOS_TESTING_API __attribute__((visibility("default")))

namespace desktop {
class SceneSource;
}

namespace macos_testing {

// Foundation and Core Foundation objects alive (allocated and not yet
// deallocated), of every class or of one ("NSString", "CGImage", ...).
// Constant strings are not counted.
MACOS_TESTING_API long liveObjects();
MACOS_TESTING_API long liveObjects(const char* className);
MACOS_TESTING_API std::map<std::string, long> liveObjectsByClass();

// The number of autorelease pools on the calling thread's stack.
MACOS_TESTING_API size_t autoreleasePoolDepth();

// Shows `scene` as the desktop for the object's lifetime, then restores the
// process's own desktop. Not nestable.
class MACOS_TESTING_API ScopedScene {
 public:
  explicit ScopedScene(desktop::Scene scene);
  ~ScopedScene();
  ScopedScene(const ScopedScene&) = delete;
  ScopedScene& operator=(const ScopedScene&) = delete;

  desktop::SceneSource& source() { return *source_; }

 private:
  std::unique_ptr<desktop::SceneSource> source_;
};

}  // namespace macos_testing
