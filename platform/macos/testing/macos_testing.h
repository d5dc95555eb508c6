// What the stand-in macOS platform lets tests see of its state, and how
// they give it a desktop of their own: the library ombrix_macos_testing,
// which only tests link; the stand-in itself includes none of it.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/scene.h"

#define MACOS_TESTING_API __attribute__((visibility("default")))

namespace desktop {
class SceneSource;
}

namespace macos_testing {

// Objects alive (allocated and not yet deallocated) of the classes the
// stand-in counts: its own images ("CGImage"), and the NSBitmapImageRep and
// ZavOmbrixCore objects, counted through hooks on +alloc and -dealloc.
// Every class, or one.
MACOS_TESTING_API long liveObjects();
MACOS_TESTING_API long liveObjects(const char* className);
MACOS_TESTING_API std::map<std::string, long> liveObjectsByClass();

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

// An object of a window list and its retain count when the list was handed
// out (not counting the recorder's own reference).
struct RecordedObject {
  CFTypeRef object;
  unsigned long retainCount;
};

// While it lives, keeps every array that CGWindowListCopyWindowInfo hands
// out (one reference of its own), with the retain counts of the array, of
// each entry and of each value at that moment, so that a test can check
// that the caller's work left every count as it found it. It sees the calls
// of code linked with this library, which links it with
// --wrap=CGWindowListCopyWindowInfo. Not nestable.
class MACOS_TESTING_API ScopedWindowListRecorder {
 public:
  ScopedWindowListRecorder();
  ~ScopedWindowListRecorder();
  ScopedWindowListRecorder(const ScopedWindowListRecorder&) = delete;
  ScopedWindowListRecorder& operator=(const ScopedWindowListRecorder&) = delete;

  // One list per array handed out: the array first, then each entry
  // followed by its values (the bounds dictionary's numbers included).
  const std::vector<std::vector<RecordedObject>>& lists() const {
    return lists_;
  }

  // Records `array`, as the wrapped call does.
  void record(CFArrayRef array);

 private:
  std::vector<std::vector<RecordedObject>> lists_;
};

// The recorder in place, or null.
MACOS_TESTING_API ScopedWindowListRecorder* windowListRecorder();

}  // namespace macos_testing
