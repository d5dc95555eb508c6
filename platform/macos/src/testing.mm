// The stand-in's test interface beyond the object counts.
#import <Foundation/Foundation.h>

#include "desktop/scene_source.h"
#include "macos_testing.h"

namespace macos_testing {
namespace {

ScopedWindowListRecorder* currentRecorder = nullptr;

void recordObject(id object, std::vector<RecordedObject>* into) {
  into->push_back({(__bridge CFTypeRef)object, [object retainCount]});
}

}  // namespace

ScopedScene::ScopedScene(desktop::Scene scene)
    : source_(std::make_unique<desktop::SceneSource>(std::move(scene))) {
  desktop::overrideCurrentSource(source_.get());
}

ScopedScene::~ScopedScene() { desktop::overrideCurrentSource(nullptr); }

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
