#include "ZavOmbrixCore.h"

#include <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>

#include <cmath>
#include <cstdio>

namespace {

// A reference taken for the rest of a scope; null is allowed.
class Held {
 public:
  explicit Held(NSObject* object) : object_(object) {
    if (object_ != nullptr) object_->retain();
  }
  ~Held() {
    if (object_ != nullptr) object_->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  NSObject* object_;
};

NSObject* valueOf(NSDictionary* entry, CFStringRef key) {
  return entry->objectForKeyedSubscript_(ns_bridge<NSObject>(key));
}

// isEqual: against a constant text; a missing name equals nothing.
bool equals(NSObject* name, NSString* text) {
  return name != nullptr && name->isEqual_(text);
}

// The record's name text, kept alive by the calling thread's autorelease
// pool: the owner's own text ("%" and all), or "((unknown))" without one.
// Empty when no string can be made.
const char* nameText(NSObject* ownerName) {
  NSString* name = ownerName != nullptr
                       ? NSString::stringWithFormat_(NSSTR("%@"), ownerName)
                       : NSString::stringWithFormat_(NSSTR("((unknown))"));
  if (name == nullptr) return "";
  name->retain();
  // The text lives inside the string: the pool keeps it past this scope.
  name->retain()->autorelease();
  const char* text = name->UTF8String();
  name->release();
  return text;
}

// Appends the window of `entry` to `list` unless a rule leaves it out.
void listWindow(NSDictionary* entry, WindowList* list) {
  auto* state = dynamic_cast<NSNumber*>(valueOf(entry, kCGWindowSharingState));
  if ((state != nullptr ? state->intValue() : 0) == kCGWindowSharingNone) {
    return;
  }
  NSObject* windowName = valueOf(entry, kCGWindowName);
  NSObject* ownerName = valueOf(entry, kCGWindowOwnerName);
  Held heldWindowName(windowName), heldOwnerName(ownerName);
  if (equals(windowName, NSSTR("Dock")) && equals(ownerName, NSSTR("Dock"))) {
    return;
  }
  if (equals(windowName, NSSTR("Backstop Menubar"))) return;

  auto* record = new WindowBounds();
  record->name = nameText(ownerName);
  // Bounds that cannot be converted read as zeros, whatever came before.
  CGRect rect = CGRectZero;
  auto* bounds = dynamic_cast<NSDictionary*>(valueOf(entry, kCGWindowBounds));
  if (!CGRectMakeWithDictionaryRepresentation(
          cf_bridge<CFDictionaryRef>(bounds), &rect)) {
    rect = CGRectZero;
  }
  record->left = truncateToInt64(rect.origin.x);
  record->top = truncateToInt64(rect.origin.y);
  record->width = truncateToInt64(rect.size.width);
  record->height = truncateToInt64(rect.size.height);
  list->push_back(record);
}

}  // namespace

int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(value);
}

int64_t ZavOmbrixCore::createScreenShot_owner_(unsigned char** data,
                                               NSObject** owner) {
  CGImageRef image =
      CGWindowListCreateImage(CGRectInfinite, kCGWindowListOptionOnScreenOnly,
                              kCGNullWindowID, kCGWindowImageDefault);
  if (image == nullptr) return -1;
  NSBitmapImageRep* representation = NSBitmapImageRep::alloc();
  if (representation != nullptr) {
    representation = representation->initWithCGImage_(image);
  }
  CGImageRelease(image);
  if (representation == nullptr) return -1;
  // The method's own reference from alloc goes to the caller.
  *data = representation->bitmapData();
  *owner = representation;
  return representation->bytesPerPlane();
}

WindowList ZavOmbrixCore::getDesktopWindowBounds() {
  WindowList list;
  CFArrayRef windows = CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  // No answer from the window server: no windows.
  if (windows == nullptr) return list;
  for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
    auto* entry = dynamic_cast<NSDictionary*>(
        ns_bridge<NSObject>(CFArrayGetValueAtIndex(windows, i)));
    if (entry == nullptr) continue;
    Held heldEntry(entry);
    listWindow(entry, &list);
  }
  CFRelease(windows);
  return list;
}

WindowList c_getDesktopWindowBounds() {
  std::printf("getDesktopWindowBounds Start...\n");
  WindowList list;
  ZavOmbrixCore* zav = ZavOmbrixCore::alloc();
  if (zav != nullptr) zav = zav->init();
  if (zav != nullptr) {
    list = zav->getDesktopWindowBounds();
    zav->release();
  }
  std::printf("getDesktopWindowBounds End...\n");
  return list;
}

int64_t c_captureScreen(unsigned char** data, void** owner) {
  std::printf("SaptureScreen Start...\n");
  int64_t count = -1;
  ZavOmbrixCore* zav = ZavOmbrixCore::alloc();
  if (zav != nullptr) zav = zav->init();
  if (zav != nullptr) {
    NSObject* representation = nullptr;
    count = zav->createScreenShot_owner_(data, &representation);
    if (count >= 0) *owner = representation;
    zav->release();
  }
  std::printf("SaptureScreen End...\n");
  return count;
}

void c_releaseScreenShot(void* owner) {
  if (owner != nullptr) static_cast<NSObject*>(owner)->release();
}
