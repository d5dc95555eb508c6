// The window server's whole-screen image over the desktop model.
#import "cg_image.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/source.h"
#include "pixel_order.h"
#include "stand_in.h"

const CGRect CGRectInfinite = {
    {-8.98846567431158e+307, -8.98846567431158e+307},
    {std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()}};
const CGRect CGRectZero = {{0, 0}, {0, 0}};
const CGRect CGRectNull = {{std::numeric_limits<CGFloat>::infinity(),
                            std::numeric_limits<CGFloat>::infinity()},
                           {0, 0}};

@implementation OmbrixCGImage

- (instancetype)initWithSource:(desktop::Source*)source
                          area:(desktop::Rect)area {
  self = [super init];
  if (self == nil) return nil;
  source_ = source;
  area_ = area;
  macos::countAllocation("CGImage");
  return self;
}

- (instancetype)initWithSource:(desktop::Source*)source
                        window:(uint32_t)window
                        bounds:(desktop::Rect)bounds {
  self = [self initWithSource:source area:bounds];
  if (self != nil) window_ = window;
  return self;
}

- (void)dealloc {
  macos::countDeallocation("CGImage");
  [super dealloc];
}

- (size_t)width {
  return static_cast<size_t>(area_.width);
}

- (size_t)height {
  return static_cast<size_t>(area_.height);
}

- (size_t)bytesPerRow {
  return 4 * [self width];
}

- (desktop::Source*)source {
  return source_;
}

- (BOOL)drawInto:(uint8_t*)pixels stride:(size_t)stride {
  if (window_ != 0) {
    if (source_->captureWindow(window_, area_, pixels, stride) !=
        desktop::Source::WindowFrame::kRead) {
      return NO;
    }
  } else if (!source_->capture(area_, pixels, stride)) {
    return NO;
  }
  // The source gives blue, green, red, x; the window server gives alpha
  // first and opaque.
  const size_t width = [self width], height = [self height];
  if (stride == 4 * width) {
    macos::bgrxToArgb(pixels, width * height);
  } else {
    for (size_t y = 0; y < height; ++y) {
      macos::bgrxToArgb(pixels + y * stride, width);
    }
  }
  return YES;
}

@end

namespace {

bool isInfinite(const CGRect& r) {
  return r.origin.x == CGRectInfinite.origin.x &&
         r.origin.y == CGRectInfinite.origin.y &&
         r.size.width == CGRectInfinite.size.width &&
         r.size.height == CGRectInfinite.size.height;
}

bool isNull(const CGRect& r) {
  return std::isinf(r.origin.x) && std::isinf(r.origin.y);
}

// The window `windowID` alone, as if nothing covered it; its bounds the
// image's. Null for a number no window has, or a window of no area.
CGImageRef createWindowImage(desktop::Source* d, CGWindowID windowID) {
  const std::optional<desktop::Window> w = d->window(windowID);
  if (!w || w->bounds.empty()) return nullptr;
  OmbrixCGImage* image = [OmbrixCGImage alloc];
  if (image == nil) return nullptr;
  return (__bridge CGImageRef)[image initWithSource:d
                                             window:windowID
                                             bounds:w->bounds];
}

OmbrixCGImage* imageOf(CGImageRef image) {
  return (__bridge OmbrixCGImage*)image;
}

}  // namespace

CGImageRef CGWindowListCreateImage(CGRect screenBounds,
                                   CGWindowListOption listOption,
                                   CGWindowID windowID,
                                   CGWindowImageOption imageOption) {
  desktop::Source* d = macos::display();
  const bool oneWindow = listOption == kCGWindowListOptionIncludingWindow &&
                         windowID != kCGNullWindowID && isNull(screenBounds) &&
                         imageOption == kCGWindowImageBoundsIgnoreFraming;
  const bool wholeScreen = listOption == kCGWindowListOptionOnScreenOnly &&
                           windowID == kCGNullWindowID &&
                           imageOption == kCGWindowImageDefault;
  if (d == nullptr || !(oneWindow || wholeScreen) ||
      macos::fails("CGWindowListCreateImage")) {
    return nullptr;
  }
  macos::raiseIfAsked("CGWindowListCreateImage");
  macos::delay("CGWindowListCreateImage");
  if (oneWindow) return createWindowImage(d, windowID);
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
    const double x1 = std::min<double>(
        std::ceil(screenBounds.origin.x + screenBounds.size.width),
        static_cast<double>(screen.right()));
    const double y1 = std::min<double>(
        std::ceil(screenBounds.origin.y + screenBounds.size.height),
        static_cast<double>(screen.bottom()));
    if (!(x0 < x1 && y0 < y1)) return nullptr;
    area = {static_cast<int32_t>(x0), static_cast<int32_t>(y0),
            static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
  }
  if (area.empty()) return nullptr;
  OmbrixCGImage* image = [OmbrixCGImage alloc];
  if (image == nil) return nullptr;
  return (__bridge CGImageRef)[image initWithSource:d area:area];
}

size_t CGImageGetWidth(CGImageRef image) { return [imageOf(image) width]; }

size_t CGImageGetHeight(CGImageRef image) { return [imageOf(image) height]; }

size_t CGImageGetBytesPerRow(CGImageRef image) {
  return [imageOf(image) bytesPerRow];
}

void CGImageRelease(CGImageRef image) { [imageOf(image) release]; }
