// The window server's displays over the desktop model's monitors, the
// screen-recording check and the image of a display's area.
#import <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <cmath>
#include <vector>

#import "cg_image.h"
#include "desktop/source.h"
#include "stand_in.h"

struct CGDisplayMode {
  double refreshRate;
  size_t pixelWidth, pixelHeight;
};

namespace {

// The desktop's monitors, the main one (its primary, else its first) first:
// the order of the active display list. A display's id is its place in the
// desktop's own order plus one, as the window server numbers displays from
// 1 while they are connected.
struct Display {
  CGDirectDisplayID id;
  desktop::Monitor monitor;
};

std::vector<Display> activeDisplays() {
  std::vector<Display> out;
  desktop::Source* d = macos::display();
  if (d == nullptr) return out;
  const std::vector<desktop::Monitor> monitors = d->monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    out.push_back({static_cast<CGDirectDisplayID>(i + 1), monitors[i]});
  }
  auto main = std::find_if(out.begin(), out.end(),
                           [](const Display& x) { return x.monitor.primary; });
  if (main != out.end()) std::rotate(out.begin(), main, main + 1);
  return out;
}

bool find(CGDirectDisplayID id, desktop::Monitor* monitor) {
  for (const Display& x : activeDisplays()) {
    if (x.id != id) continue;
    *monitor = x.monitor;
    return true;
  }
  return false;
}

}  // namespace

CGError CGGetActiveDisplayList(uint32_t maxDisplays,
                               CGDirectDisplayID* activeDisplays_,
                               uint32_t* displayCount) {
  if (displayCount == nullptr || macos::fails("CGGetActiveDisplayList")) {
    return kCGErrorFailure;
  }
  const std::vector<Display> displays = activeDisplays();
  uint32_t count = static_cast<uint32_t>(displays.size());
  if (activeDisplays_ != nullptr) {
    count = std::min(count, maxDisplays);
    for (uint32_t i = 0; i < count; ++i) activeDisplays_[i] = displays[i].id;
  }
  *displayCount = count;
  return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID(void) {
  const std::vector<Display> displays = activeDisplays();
  return displays.empty() ? 0 : displays.front().id;
}

// The desktop's screen coordinates are the global display space, the one
// the window list's bounds are in.
CGRect CGDisplayBounds(CGDirectDisplayID display) {
  desktop::Monitor m;
  if (!find(display, &m)) return CGRectZero;
  return {{double(m.bounds.left), double(m.bounds.top)},
          {double(m.bounds.width), double(m.bounds.height)}};
}

double CGDisplayRotation(CGDirectDisplayID display) {
  desktop::Monitor m;
  return find(display, &m) ? m.rotation : 0;
}

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
  desktop::Monitor m;
  if (!find(display, &m) || macos::fails("CGDisplayCopyDisplayMode")) {
    return nullptr;
  }
  // A monitor whose rate is unknown reports 0, as built-in panels do.
  return new CGDisplayMode{m.refreshRate.value_or(0),
                           static_cast<size_t>(m.pixelWidth),
                           static_cast<size_t>(m.pixelHeight)};
}

double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode) {
  return mode != nullptr ? mode->refreshRate : 0;
}

size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode) {
  return mode != nullptr ? mode->pixelWidth : 0;
}

size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode) {
  return mode != nullptr ? mode->pixelHeight : 0;
}

void CGDisplayModeRelease(CGDisplayModeRef mode) { delete mode; }

// The process holds the screen-recording permission unless the scene
// makes this call fail, which models a user who has not granted it.
bool CGPreflightScreenCaptureAccess(void) {
  return macos::display() != nullptr &&
         !macos::fails("CGPreflightScreenCaptureAccess");
}

CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID display, CGRect rect) {
  desktop::Monitor m;
  desktop::Source* d = macos::display();
  if (d == nullptr || !find(display, &m) ||
      macos::fails("CGDisplayCreateImageForRect")) {
    return nullptr;
  }
  macos::raiseIfAsked("CGDisplayCreateImageForRect");
  // The whole pixels the rectangle touches, within the display. The
  // desktop's frames hold one pixel a screen unit, and so does the image.
  const double x0 = std::max(std::floor(rect.origin.x), 0.0);
  const double y0 = std::max(std::floor(rect.origin.y), 0.0);
  const double x1 = std::min(std::ceil(rect.origin.x + rect.size.width),
                             double(m.bounds.width));
  const double y1 = std::min(std::ceil(rect.origin.y + rect.size.height),
                             double(m.bounds.height));
  if (!(x0 < x1 && y0 < y1)) return nullptr;
  const desktop::Rect area{static_cast<int32_t>(m.bounds.left + x0),
                           static_cast<int32_t>(m.bounds.top + y0),
                           static_cast<int32_t>(x1 - x0),
                           static_cast<int32_t>(y1 - y0)};
  OmbrixCGImage* image = [OmbrixCGImage alloc];
  if (image == nil) return nullptr;
  return (__bridge CGImageRef)[image initWithSource:d area:area];
}
