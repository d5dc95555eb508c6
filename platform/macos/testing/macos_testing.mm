// The test view of the stand-in macOS platform: its object counts, scoped
// desktops, and a recorder of the window lists handed out. A library of its
// own, which only tests link.
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include "macos_testing.h"

#include "desktop/scene_source.h"
#include "stand_in.h"

namespace macos_testing {
namespace {

ScopedWindowListRecorder* currentRecorder = nullptr;

void recordObject(id object, std::vector<RecordedObject>* into) {
  into->push_back({(__bridge CFTypeRef)object, [object retainCount]});
}

}  // namespace

long liveObjects() {
  long total = 0;
  for (const auto& [name, count] : macos::liveObjectCounts()) total += count;
  return total;
}

long liveObjects(const char* className) {
  const std::map<std::string, long> counts = macos::liveObjectCounts();
  auto it = counts.find(className);
  return it == counts.end() ? 0 : it->second;
}

std::map<std::string, long> liveObjectsByClass() {
  return macos::liveObjectCounts();
}

ScopedScene::ScopedScene(desktop::Scene scene)
    : source_(std::make_unique<desktop::SceneSource>(std::move(scene))) {
  macos::replaceDesktop(source_.get());
}

ScopedScene::~ScopedScene() { macos::replaceDesktop(nullptr); }

ScopedWindowListRecorder::ScopedWindowListRecorder() { currentRecorder = this; }

ScopedWindowListRecorder::~ScopedWindowListRecorder() {
  currentRecorder = nullptr;
  for (const auto& list : lists_) [(__bridge id)list.front().object release];
}

void ScopedWindowListRecorder::record(CFArrayRef array) {
  NSArray* windows = (__bridge NSArray*)array;
  std::vector<RecordedObject> list;
  recordObject(windows, &list);
  for (NSDictionary* entry in windows) {
    recordObject(entry, &list);
    for (id key in entry) {
      id value = [entry objectForKey:key];
      recordObject(value, &list);
      if ([value isKindOfClass:[NSDictionary class]]) {
        for (id boundsKey in value) {
          recordObject([value objectForKey:boundsKey], &list);
        }
      }
    }
  }
  [windows retain];
  lists_.push_back(std::move(list));
}

ScopedWindowListRecorder* windowListRecorder() { return currentRecorder; }

}  // namespace macos_testing

// What a program linked with this library (and its link option
// --wrap=CGWindowListCopyWindowInfo) calls in place of the stand-in's
// CGWindowListCopyWindowInfo: the same list, recorded while a recorder
// lives.
extern "C" CFArrayRef __real_CGWindowListCopyWindowInfo(
    CGWindowListOption option, CGWindowID relativeToWindow);

extern "C" __attribute__((visibility("default"))) CFArrayRef
__wrap_CGWindowListCopyWindowInfo(CGWindowListOption option,
                                  CGWindowID relativeToWindow) {
  CFArrayRef array =
      __real_CGWindowListCopyWindowInfo(option, relativeToWindow);
  if (array != nullptr && macos_testing::currentRecorder != nullptr) {
    macos_testing::currentRecorder->record(array);
  }
  return array;
}
