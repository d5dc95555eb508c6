// The window server's window list over the desktop model, as real
// Foundation objects, and the rectangle form of its bounds.
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <vector>

#include "desktop/source.h"
#include "stand_in.h"

const CFStringRef kCGWindowNumber = (__bridge CFStringRef) @"kCGWindowNumber";
const CFStringRef kCGWindowOwnerPID =
    (__bridge CFStringRef) @"kCGWindowOwnerPID";
const CFStringRef kCGWindowLayer = (__bridge CFStringRef) @"kCGWindowLayer";
const CFStringRef kCGWindowIsOnscreen =
    (__bridge CFStringRef) @"kCGWindowIsOnscreen";
const CFStringRef kCGWindowSharingState =
    (__bridge CFStringRef) @"kCGWindowSharingState";
const CFStringRef kCGWindowName = (__bridge CFStringRef) @"kCGWindowName";
const CFStringRef kCGWindowOwnerName =
    (__bridge CFStringRef) @"kCGWindowOwnerName";
const CFStringRef kCGWindowBounds = (__bridge CFStringRef) @"kCGWindowBounds";

namespace {

NSString* const kBoundsKeys[] = {@"X", @"Y", @"Width", @"Height"};

// Builds a dictionary entry by entry: autoreleased, in the calling pool.
class Entries {
 public:
  // A value that could not be made (nil) leaves its key out.
  void add(NSString* key, id value) {
    if (value == nil) return;
    keys_.push_back(key);
    values_.push_back(value);
  }
  NSDictionary* make() const {
    return [NSDictionary dictionaryWithObjects:values_.data()
                                       forKeys:keys_.data()
                                         count:values_.size()];
  }

 private:
  std::vector<id> keys_, values_;
};

// The window's bounds dictionary: its fractional bounds where the scene
// gives them, a component left out there being a key left out here.
NSDictionary* boundsOf(const desktop::Window& w) {
  Entries entries;
  if (!w.pointBounds) {
    const double values[] = {double(w.bounds.left), double(w.bounds.top),
                             double(w.bounds.width), double(w.bounds.height)};
    for (int i = 0; i < 4; ++i) {
      entries.add(kBoundsKeys[i], [NSNumber numberWithDouble:values[i]]);
    }
    return entries.make();
  }
  const desktop::PointBounds& b = *w.pointBounds;
  const std::optional<double>* values[] = {&b.x, &b.y, &b.width, &b.height};
  for (int i = 0; i < 4; ++i) {
    if (*values[i]) {
      entries.add(kBoundsKeys[i], [NSNumber numberWithDouble:**values[i]]);
    }
  }
  return entries.make();
}

NSDictionary* windowInfo(const desktop::Window& w) {
  Entries entries;
  // The window's number is the 32 bits of its handle.
  entries.add((__bridge NSString*)kCGWindowNumber,
              [NSNumber numberWithUnsignedInt:w.handle]);
  if (w.ownerPid) {
    entries.add((__bridge NSString*)kCGWindowOwnerPID,
                [NSNumber numberWithInt:static_cast<int>(*w.ownerPid)]);
  }
  // The desktop's windows are applications' own windows: the normal
  // window level, 0 (menus, the Dock and shields sit above it).
  entries.add((__bridge NSString*)kCGWindowLayer, [NSNumber numberWithInt:0]);
  entries.add((__bridge NSString*)kCGWindowIsOnscreen,
              [NSNumber numberWithBool:w.visible ? YES : NO]);
  if (w.sharingState) {
    entries.add((__bridge NSString*)kCGWindowSharingState,
                [NSNumber numberWithInt:*w.sharingState]);
  }
  if (w.title) {
    entries.add((__bridge NSString*)kCGWindowName,
                [NSString stringWithUTF8String:w.title->c_str()]);
  }
  if (w.owner) {
    entries.add((__bridge NSString*)kCGWindowOwnerName,
                [NSString stringWithUTF8String:w.owner->c_str()]);
  }
  entries.add((__bridge NSString*)kCGWindowBounds, boundsOf(w));
  return entries.make();
}

}  // namespace

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict,
                                            CGRect* rect) {
  if (dict == nullptr || rect == nullptr ||
      macos::fails("CGRectMakeWithDictionaryRepresentation")) {
    return false;
  }
  NSDictionary* d = (__bridge NSDictionary*)dict;
  double values[4];
  for (int i = 0; i < 4; ++i) {
    id number = [d objectForKey:kBoundsKeys[i]];
    if (![number isKindOfClass:[NSNumber class]]) return false;
    values[i] = [number doubleValue];
  }
  *rect = {{values[0], values[1]}, {values[2], values[3]}};
  return true;
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                      CGWindowID relativeToWindow) {
  desktop::Source* d = macos::display();
  if (d == nullptr ||
      (option != kCGWindowListOptionOnScreenOnly &&
       option != kCGWindowListOptionAll) ||
      relativeToWindow != kCGNullWindowID ||
      macos::fails("CGWindowListCopyWindowInfo")) {
    return nullptr;
  }
  macos::raiseIfAsked("CGWindowListCopyWindowInfo");
  macos::delay("CGWindowListCopyWindowInfo");
  // The window list carries no class names, so a live display is not
  // asked for them.
  desktop::Source::WindowDetails wanted;
  wanted.className = false;
  const std::vector<desktop::Window> windows = d->windowsWith(wanted);
  // What is made here is autoreleased into a pool of the call's own, so
  // that only the array's references remain when it returns.
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSMutableArray* infos = [NSMutableArray arrayWithCapacity:windows.size()];
  for (const desktop::Window& w : windows) {
    if (w.gone) continue;
    if (w.visible || option == kCGWindowListOptionAll) {
      [infos addObject:windowInfo(w)];
    }
  }
  NSArray* array = [[NSArray alloc] initWithArray:infos];
  [pool drain];
  return (__bridge CFArrayRef)array;
}
