// Core Graphics over the desktop source: the window list and the
// whole-screen image the window server would give.
#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/source.h"
#include "image.h"
#include "stand_in.h"

// Answers window-list and screen-image requests from the current desktop source. The list call
// turns each visible window into a dictionary through windowInfo and boundsOf, which gather their
// pairs in Entries, and packs the dictionaries into an array. The image call clips the requested
// rectangle to the screen, captures it and reorders the bytes. Both accept a single combination of
// options and return null for other ones or for a requested fault. What the Create and Copy calls
// return carries a reference the caller must release.
const CGRect CGRectInfinite = {
    {-8.98846567431158e+307, -8.98846567431158e+307},
    {std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()}};
const CGRect CGRectZero = {{0, 0}, {0, 0}};

const CFStringRef kCGWindowSharingState = CFSTR("kCGWindowSharingState");
const CFStringRef kCGWindowName = CFSTR("kCGWindowName");
const CFStringRef kCGWindowOwnerName = CFSTR("kCGWindowOwnerName");
const CFStringRef kCGWindowBounds = CFSTR("kCGWindowBounds");

namespace {

// Matches only the exact four values of CGRectInfinite; a rectangle that differs in one of them is
// clipped like an ordinary one.
bool isInfinite(const CGRect& r) {
  return r.origin.x == CGRectInfinite.origin.x &&
         r.origin.y == CGRectInfinite.origin.y &&
         r.size.width == CGRectInfinite.size.width &&
         r.size.height == CGRectInfinite.size.height;
}

// Builds dictionaries entry by entry; owns nothing once made.
class Entries {
 public:
  // Stores the pointers without retaining them, so the value must stay alive until make() has run.
  // A null value is accepted here and makes make() return null, which lets callers pass a
  // factory's result unchecked.
  void add(CFStringRef key, NSObject* value) {
    keys_.push_back(ns_bridge<NSObject>(key));
    values_.push_back(value);
  }
  // A new dictionary, or null when a value or the dictionary could not be
  // made.
  NSDictionary* make() const {
    for (NSObject* v : values_) {
      if (v == nullptr) return nullptr;
    }
    NSDictionary* d = NSDictionary::alloc();
    return d == nullptr ? nullptr
                        : d->initWithObjects_forKeys_count_(
                              values_.data(), keys_.data(), values_.size());
  }

 private:
  std::vector<NSObject*> keys_, values_;
};

// The window's bounds dictionary: its fractional bounds where the scene
// gives them, a component left out there being a key left out here.
NSDictionary* boundsOf(const desktop::Window& w) {
  // Without fractional bounds all four keys come from the whole-number ones. On both paths the
  // caller owns the result.
  if (!w.pointBounds) {
    return ns_bridge<NSDictionary>(CGRectCreateDictionaryRepresentation(
        {{static_cast<CGFloat>(w.bounds.left),
          static_cast<CGFloat>(w.bounds.top)},
         {static_cast<CGFloat>(w.bounds.width),
          static_cast<CGFloat>(w.bounds.height)}}));
  }
  const desktop::PointBounds& b = *w.pointBounds;
  Entries entries;
  // With only x = 1.5 and width = 200 set, the dictionary holds X and Width, and
  // CGRectMakeWithDictionaryRepresentation returns false for it.
  if (b.x) entries.add(CFSTR("X"), NSNumber::numberWithDouble_(*b.x));
  if (b.y) entries.add(CFSTR("Y"), NSNumber::numberWithDouble_(*b.y));
  if (b.width) {
    entries.add(CFSTR("Width"), NSNumber::numberWithDouble_(*b.width));
  }
  if (b.height) {
    entries.add(CFSTR("Height"), NSNumber::numberWithDouble_(*b.height));
  }
  return entries.make();
}

NSDictionary* windowInfo(const desktop::Window& w) {
  Entries entries;
  if (w.sharingState) {
    entries.add(kCGWindowSharingState,
                NSNumber::numberWithInt_(*w.sharingState));
  }
  if (w.title) {
    entries.add(kCGWindowName,
                NSString::stringWithUTF8String_(w.title->c_str()));
  }
  if (w.owner) {
    entries.add(kCGWindowOwnerName,
                NSString::stringWithUTF8String_(w.owner->c_str()));
  }
  NSDictionary* bounds = boundsOf(w);
  // Bounds that could not be made are null here, so make() refuses the whole window rather than
  // leaving the key out.
  entries.add(kCGWindowBounds, bounds);
  NSDictionary* info = entries.make();
  // Entries did not retain the bounds, so this reference may be dropped only after make(); the
  // finished dictionary holds its own.
  if (bounds != nullptr) bounds->release();
  return info;
}

}  // namespace

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict,
                                            CGRect* rect) {
  if (dict == nullptr || rect == nullptr ||
      macos::fails("CGRectMakeWithDictionaryRepresentation")) {
    return false;
  }
  NSDictionary* d = ns_bridge<NSDictionary>(dict);
  double values[4];
  const char* keys[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    // The cast gives null both for a missing key and for a value that is not a number, so one
    // check covers both. The caller's rectangle is written only once all four values are read, and
    // a failure leaves it untouched.
    auto* number = dynamic_cast<NSNumber*>(d->objectForKeyedSubscript_(
        ns_bridge<NSObject>(__CFStringMakeConstantString(keys[i]))));
    if (number == nullptr) return false;
    values[i] = number->doubleValue();
  }
  *rect = {{values[0], values[1]}, {values[2], values[3]}};
  return true;
}

CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect) {
  Entries entries;
  entries.add(CFSTR("X"), NSNumber::numberWithDouble_(rect.origin.x));
  entries.add(CFSTR("Y"), NSNumber::numberWithDouble_(rect.origin.y));
  entries.add(CFSTR("Width"), NSNumber::numberWithDouble_(rect.size.width));
  entries.add(CFSTR("Height"), NSNumber::numberWithDouble_(rect.size.height));
  return cf_bridge<CFDictionaryRef>(entries.make());
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                      CGWindowID relativeToWindow) {
  desktop::Source* d = macos::display();
  if (d == nullptr || option != kCGWindowListOptionOnScreenOnly ||
      relativeToWindow != kCGNullWindowID ||
      macos::fails("CGWindowListCopyWindowInfo")) {
    return nullptr;
  }
  macos::delay("CGWindowListCopyWindowInfo");
  // The values made here are autoreleased; a pool of the call's own frees
  // what the array does not keep, whatever pools the caller has.
  NSAutoreleasePool* pool = NSAutoreleasePool::alloc();
  if (pool != nullptr) pool->init();
  desktop::Source::WindowDetails wanted;
  // Class names go into no dictionary, so the source is not asked for them.
  wanted.className = false;
  const std::vector<desktop::Window> windows = d->windowsWith(wanted);
  std::vector<NSObject*> infos;
  bool complete = true;
  for (const desktop::Window& w : windows) {
    if (!w.visible || w.gone) continue;
    NSDictionary* info = windowInfo(w);
    if (info == nullptr) {
      // One window that cannot be described fails the whole call; the caller gets null, not a list
      // that is short of a window.
      complete = false;
      break;
    }
    infos.push_back(info);
  }
  NSArray* array = nullptr;
  if (complete) {
    array = NSArray::alloc();
    if (array != nullptr)
      array->initWithObjects_count_(infos.data(), infos.size());
  }
  // The array has retained its entries, so the loop's own references go. When no array was made,
  // this frees the dictionaries.
  for (NSObject* info : infos) info->release();
  // The array was never autoreleased, so it outlives the pool.
  if (pool != nullptr) pool->drain();
  return cf_bridge<CFArrayRef>(array);
}

CGImageRef CGWindowListCreateImage(CGRect screenBounds,
                                   CGWindowListOption listOption,
                                   CGWindowID windowID,
                                   CGWindowImageOption imageOption) {
  desktop::Source* d = macos::display();
  if (d == nullptr || listOption != kCGWindowListOptionOnScreenOnly ||
      windowID != kCGNullWindowID || imageOption != kCGWindowImageDefault ||
      macos::fails("CGWindowListCreateImage")) {
    return nullptr;
  }
  macos::delay("CGWindowListCreateImage");
  const std::optional<desktop::Screen> display = d->screen();
  if (!display) return nullptr;
  const desktop::Rect screen = display->bounds;
  desktop::Rect area = screen;
  if (!isInfinite(screenBounds)) {
    // The whole pixels the rectangle touches, within the screen.
    const double x0 =
        std::max<double>(std::floor(screenBounds.origin.x), screen.left);
    const double y0 =
        std::max<double>(std::floor(screenBounds.origin.y), screen.top);
    // The far edge is rounded up after adding the size: x = 10.4 and width = 5.2 end at 15.6, so
    // columns 10 up to but not including 16 are taken, 6 pixels.
    const double x1 = std::min<double>(
        std::ceil(screenBounds.origin.x + screenBounds.size.width),
        static_cast<double>(screen.right()));
    const double y1 = std::min<double>(
        std::ceil(screenBounds.origin.y + screenBounds.size.height),
        static_cast<double>(screen.bottom()));
    // Refuses a rectangle that lies off the screen or has no extent. The negated form also refuses
    // NaN, for which each comparison is false, before the casts to integers below.
    if (!(x0 < x1 && y0 < y1)) return nullptr;
    area = {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
            static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
  }
  if (area.empty()) return nullptr;
  macos::Image* image = macos::Image::alloc();
  if (image == nullptr) return nullptr;
  image->width = static_cast<size_t>(area.width);
  image->height = static_cast<size_t>(area.height);
  const size_t stride = image->width * 4;
  // Running out of memory becomes a null result, and the image object made above is released
  // first.
  try {
    image->pixels.resize(stride * image->height);
  } catch (const std::bad_alloc&) {
    image->release();
    return nullptr;
  }
  // The source gives blue, green, red, x; the window server gives alpha
  // first and opaque.
  if (!d->capture(area, image->pixels.data(), stride)) {
    image->release();
    return nullptr;
  }
  uint8_t* p = image->pixels.data();
  for (size_t i = 0; i < image->pixels.size(); i += 4) {
    // The rewrite is in place, so all three colours are read before a byte is stored: 10, 20, 30,
    // 0 becomes 255, 30, 20, 10.
    const uint8_t b = p[i], g = p[i + 1], r = p[i + 2];
    p[i] = 255;
    p[i + 1] = r;
    p[i + 2] = g;
    p[i + 3] = b;
  }
  return cf_bridge<CGImageRef>(image);
}

void CGImageRelease(CGImageRef image) {
  if (image != nullptr) ns_bridge<NSObject>(image)->release();
}
