// The macOS backend: the window server's window list and displays through
// Core Graphics, captures through its display and window images. Moving or
// fading another application's window needs the Accessibility permission, which
// this module does not ask for: capabilities() says neither is offered.
#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../backend.h"

namespace ombrix {
namespace {

constexpr uint32_t kMaxDisplays = 32;

Rect fromCG(const CGRect& r) {
  return {static_cast<int32_t>(std::floor(r.origin.x)),
          static_cast<int32_t>(std::floor(r.origin.y)),
          static_cast<int32_t>(std::ceil(r.size.width)),
          static_cast<int32_t>(std::ceil(r.size.height))};
}

struct Display {
  CGDirectDisplayID id;
  Rect bounds;
};

std::vector<Display> activeDisplays() {
  CGDirectDisplayID ids[kMaxDisplays];
  uint32_t count = 0;
  std::vector<Display> out;
  if (CGGetActiveDisplayList(kMaxDisplays, ids, &count) != kCGErrorSuccess) {
    return out;
  }
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back({ids[i], fromCG(CGDisplayBounds(ids[i]))});
  }
  return out;
}

std::string displayId(CGDirectDisplayID id) { return std::to_string(id); }

// A Foundation value of the expected class under `key`, or nil.
template <typename T>
T* entry(NSDictionary* info, CFStringRef key) {
  id value = [info objectForKey:(__bridge NSString*)key];
  return [value isKindOfClass:[T class]] ? value : nil;
}

std::optional<std::string> text(NSDictionary* info, CFStringRef key) {
  NSString* value = entry<NSString>(info, key);
  if (value == nil) return std::nullopt;
  const char* utf8 = [value UTF8String];
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

class MacosBackend : public Backend {
 public:
  Capabilities capabilities() override {
    Capabilities c;
    if (activeDisplays().empty()) return c;
    c.session = "macos";
    c.windows = "all";
    c.move = c.opacity = false;
    c.windowCapture = true;
    c.permission = CGPreflightScreenCaptureAccess() ? "granted" : "denied";
    return c;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    const CGDirectDisplayID main = CGMainDisplayID();
    @autoreleasepool {
      NSArray* screens = [NSScreen screens];
      for (const Display& d : activeDisplays()) {
        Monitor m;
        m.id = displayId(d.id);
        m.name = "Display " + m.id;
        m.bounds = d.bounds;
        m.rotation = static_cast<int>(CGDisplayRotation(d.id));
        m.primary = d.id == main;
        if (CGDisplayModeRef mode = CGDisplayCopyDisplayMode(d.id)) {
          m.pixelWidth = static_cast<int32_t>(CGDisplayModeGetPixelWidth(mode));
          m.pixelHeight =
              static_cast<int32_t>(CGDisplayModeGetPixelHeight(mode));
          const double rate = CGDisplayModeGetRefreshRate(mode);
          if (rate > 0) m.refreshRate = rate;
          CGDisplayModeRelease(mode);
        }
        if (NSScreen* screen = screenOf(screens, d.id)) {
          if (NSString* name = [screen localizedName]) {
            m.name = [name UTF8String];
          }
          m.scale = [screen backingScaleFactor];
          m.workArea = fromCocoa([screen visibleFrame], screens, main);
        } else if (const int32_t across =
                       m.rotation % 180 == 0 ? m.bounds.width : m.bounds.height;
                   across > 0 && m.pixelWidth > 0) {
          // Points to pixels from the mode, whose size is in the panel's own
          // orientation.
          m.scale = double(m.pixelWidth) / across;
        }
        out.push_back(std::move(m));
      }
    }
    return out;
  }

  std::vector<WindowInfo> windows(const WindowQuery& query) override {
    return list(query.includeHidden, std::nullopt);
  }

  std::optional<WindowInfo> window(uint32_t handle) override {
    std::vector<WindowInfo> found = list(true, handle);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }

  bool capture(const CaptureTarget& target, Image* image,
               Failure* failure) override {
    const std::vector<Display> displays = activeDisplays();
    if (displays.empty()) {
      return fail(failure, "ERR_NO_DISPLAY",
                  "the window server lists no display");
    }
    Rect area;
    switch (target.kind) {
      case CaptureTarget::Kind::kScreen: {
        area = displays.front().bounds;
        for (const Display& d : displays) area = unite(area, d.bounds);
        break;
      }
      case CaptureTarget::Kind::kMonitor: {
        auto it = std::find_if(displays.begin(), displays.end(),
                               [&](const Display& d) {
                                 return displayId(d.id) == target.monitor;
                               });
        if (it == displays.end()) {
          return fail(failure, "ERR_OUT_OF_BOUNDS",
                      "no monitor has the id \"" + target.monitor + "\"");
        }
        area = it->bounds;
        break;
      }
      case CaptureTarget::Kind::kRegion:
        area = target.region;
        break;
      case CaptureTarget::Kind::kWindow:
        return captureWindow(target.window, image, failure);
    }
    if (int64_t{area.width} * area.height > kMaxPixels) {
      return fail(failure, "ERR_OUT_OF_BOUNDS",
                  "the area is larger than a capture can be (2^28 pixels)");
    }
    bool met = false;
    for (const Display& d : displays) {
      if (intersect(area, d.bounds).width > 0) met = true;
    }
    if (!met) {
      return fail(failure, "ERR_OUT_OF_BOUNDS", "the area meets no monitor");
    }
    if (!permitted(failure)) return false;
    // Transparent black where no display shows the area.
    Image frame;
    if (!allocateImage(area, 1, &frame, failure)) return false;
    @autoreleasepool {
      for (const Display& d : displays) {
        const Rect part = intersect(area, d.bounds);
        if (part.width == 0) continue;
        if (!drawDisplay(d, part, area, frame.pixels, frame.stride, failure)) {
          std::free(frame.pixels);
          return false;
        }
      }
    }
    *image = frame;
    return true;
  }

 private:
  // The screen AppKit shows on `display`, or nil.
  static NSScreen* screenOf(NSArray* screens, CGDirectDisplayID display) {
    for (NSScreen* screen in screens) {
      NSNumber* number =
          [[screen deviceDescription] objectForKey:@"NSScreenNumber"];
      if ([number isKindOfClass:[NSNumber class]] &&
          [number unsignedIntValue] == display) {
        return screen;
      }
    }
    return nil;
  }

  // A rectangle of AppKit's coordinates (y up from the main display's
  // bottom edge) in Core Graphics' (y down from its top edge).
  static Rect fromCocoa(NSRect r, NSArray* screens, CGDirectDisplayID main) {
    const CGRect mainBounds = CGDisplayBounds(main);
    const double mainHeight = [screens count] > 0
                                  ? NSMaxY([[screens objectAtIndex:0] frame])
                                  : mainBounds.size.height;
    return fromCG(CGRect{{r.origin.x, mainBounds.origin.y + mainHeight -
                                          (r.origin.y + r.size.height)},
                         {r.size.width, r.size.height}});
  }

  static Rect unite(const Rect& a, const Rect& b) {
    const int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int64_t right =
        std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t bottom =
        std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    return {static_cast<int32_t>(left), static_cast<int32_t>(top),
            static_cast<int32_t>(right - left),
            static_cast<int32_t>(bottom - top)};
  }

  // Whether the process may record the screen. Without the permission the
  // window server still gives images, of the desktop picture without other
  // applications' windows: a capture fails instead. Never asks the user.
  static bool permitted(Failure* failure) {
    if (CGPreflightScreenCaptureAccess()) return true;
    return fail(failure, "ERR_PERMISSION",
                "the process may not record the screen (System Settings, "
                "Privacy & Security, Screen Recording)");
  }

  // The window server gave no image.
  static bool refused(Failure* failure, std::string what) {
    return fail(failure, "ERR_NO_DISPLAY", std::move(what));
  }

  // Reads `part` of display `d` into its place in `pixels` (which holds
  // `area`), as red, green, blue, alpha 255.
  static bool drawDisplay(const Display& d, const Rect& part, const Rect& area,
                          uint8_t* pixels, size_t stride, Failure* failure) {
    const CGRect local = {
        {double(part.x - d.bounds.x), double(part.y - d.bounds.y)},
        {double(part.width), double(part.height)}};
    CGImageRef cgImage = CGDisplayCreateImageForRect(d.id, local);
    const std::string what = "display " + displayId(d.id);
    if (cgImage == nullptr) {
      return refused(failure, what + " cannot be read");
    }
    return drawImage(
        cgImage, what, part.width, part.height,
        pixels + size_t(part.y - area.y) * stride + size_t(part.x - area.x) * 4,
        stride, failure);
  }

  // Draws `cgImage` (released here), `width` x `height` pixels, into `to`,
  // rows `stride` bytes apart, as red, green, blue, alpha 255. The image is
  // taken at one pixel a point; where its bitmap has another size or layout
  // the capture fails rather than misplace pixels.
  static bool drawImage(CGImageRef cgImage, const std::string& what,
                        int32_t width, int32_t height, uint8_t* to,
                        size_t stride, Failure* failure) {
    NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithCGImage:cgImage];
    CGImageRelease(cgImage);
    if (rep == nil) {
      return fail(failure, "ERR_NO_DISPLAY", what + " cannot be drawn");
    }
    const bool alphaFirst =
        ([rep bitmapFormat] & NSAlphaFirstBitmapFormat) != 0;
    const uint8_t* source = [rep bitmapData];
    const size_t sourceStride = static_cast<size_t>([rep bytesPerRow]);
    if (source == nullptr || [rep bitsPerPixel] != 32 || [rep isPlanar] ||
        [rep pixelsWide] != width || [rep pixelsHigh] != height) {
      [rep release];
      return fail(
          failure, "ERR_NO_DISPLAY",
          what + " gave an image of a layout this module does not read");
    }
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* from = source + size_t(y) * sourceStride;
      uint8_t* row = to + size_t(y) * stride;
      for (int32_t x = 0; x < width; ++x, from += 4, row += 4) {
        const uint8_t* rgb = alphaFirst ? from + 1 : from;
        row[0] = rgb[0];
        row[1] = rgb[1];
        row[2] = rgb[2];
        row[3] = 255;
      }
    }
    [rep release];
    return true;
  }

  // The window `handle` alone, as if nothing covered it, without its
  // shadow: its bounds the window list's.
  bool captureWindow(uint32_t handle, Image* image, Failure* failure) {
    const std::optional<WindowInfo> w = window(handle);
    if (!w) {
      return fail(failure, "ERR_WINDOW_GONE",
                  "no window has the number " + std::to_string(handle));
    }
    const Rect bounds = w->bounds;
    if (bounds.width <= 0 || bounds.height <= 0) {
      return fail(failure, "ERR_UNSUPPORTED",
                  "the window " + std::to_string(handle) + " has no area");
    }
    if (int64_t{bounds.width} * bounds.height > kMaxPixels) {
      return fail(failure, "ERR_OUT_OF_BOUNDS",
                  "the window is larger than a capture can be (2^28 pixels)");
    }
    if (!permitted(failure)) return false;
    Image frame;
    if (!allocateImage(bounds, 1, &frame, failure)) return false;
    const std::string what = "the window " + std::to_string(handle);
    bool drawn = false;
    @autoreleasepool {
      CGImageRef cgImage = CGWindowListCreateImage(
          CGRectNull, kCGWindowListOptionIncludingWindow, handle,
          kCGWindowImageBoundsIgnoreFraming);
      if (cgImage != nullptr) {
        drawn = drawImage(cgImage, what, bounds.width, bounds.height,
                          frame.pixels, frame.stride, failure);
      } else if (!window(handle)) {
        fail(failure, "ERR_WINDOW_GONE", what + " is gone");
      } else {
        refused(failure, what + " cannot be read");
      }
    }
    if (!drawn) {
      std::free(frame.pixels);
      return false;
    }
    *image = frame;
    return true;
  }

  // The window list, topmost first: what it gives of each window, the rest
  // missing; one window when `only` names it.
  std::vector<WindowInfo> list(bool includeHidden,
                               std::optional<uint32_t> only) {
    std::vector<WindowInfo> out;
    const std::vector<Monitor> screens = monitors();
    @autoreleasepool {
      CFArrayRef windows = CGWindowListCopyWindowInfo(
          includeHidden ? kCGWindowListOptionAll
                        : kCGWindowListOptionOnScreenOnly,
          kCGNullWindowID);
      if (windows == nullptr) return out;
      int32_t z = 0;
      for (CFIndex i = 0; i < CFArrayGetCount(windows); ++i) {
        NSDictionary* info =
            (__bridge NSDictionary*)CFArrayGetValueAtIndex(windows, i);
        NSNumber* number = entry<NSNumber>(info, kCGWindowNumber);
        NSNumber* layer = entry<NSNumber>(info, kCGWindowLayer);
        NSDictionary* boundsInfo = entry<NSDictionary>(info, kCGWindowBounds);
        CGRect bounds;
        // Windows above the normal level are the system's (menu bar,
        // Dock); a window whose bounds cannot be read is left out.
        if (number == nil || (layer != nil && [layer intValue] != 0) ||
            boundsInfo == nil ||
            !CGRectMakeWithDictionaryRepresentation(
                (__bridge CFDictionaryRef)boundsInfo, &bounds)) {
          continue;
        }
        const int32_t place = z++;
        if (only && [number unsignedIntValue] != *only) continue;
        WindowInfo w;
        w.handle = [number unsignedIntValue];
        w.z = place;
        w.bounds = fromCG(bounds);
        w.title = text(info, kCGWindowName);
        if (!w.title) w.missing.push_back("title");
        w.appName = text(info, kCGWindowOwnerName);
        NSString* path = nil;
        NSString* bundleId = nil;
        if (NSNumber* pid = entry<NSNumber>(info, kCGWindowOwnerPID)) {
          w.appPid = [pid longLongValue];
          NSRunningApplication* app = [NSRunningApplication
              runningApplicationWithProcessIdentifier:[pid intValue]];
          path = [[app executableURL] path];
          bundleId = [app bundleIdentifier];
          if (!w.appName && [app localizedName] != nil) {
            w.appName = std::string([[app localizedName] UTF8String]);
          }
        } else {
          w.missing.push_back("app.pid");
        }
        if (path != nil) {
          w.appPath = std::string([path UTF8String]);
        } else {
          w.missing.push_back("app.path");
        }
        if (!w.appName) w.missing.push_back("app.name");
        // A process without a bundle (a command-line tool) has none.
        if (bundleId != nil && [bundleId UTF8String] != nullptr) {
          w.appBundleId = std::string([bundleId UTF8String]);
        } else {
          w.missing.push_back("app.bundleId");
        }
        NSNumber* onscreen = entry<NSNumber>(info, kCGWindowIsOnscreen);
        w.visible = onscreen != nil && [onscreen boolValue];
        w.missing.insert(w.missing.end(),
                         {"contentBounds", "minimized", "maximized",
                          "fullscreen", "focused", "onCurrentWorkspace"});
        int64_t most = 0;
        for (const Monitor& m : screens) {
          const Rect r = intersect(w.bounds, m.bounds);
          const int64_t shown = int64_t{r.width} * r.height;
          if (shown > most) {
            most = shown;
            w.monitorId = m.id;
          }
        }
        out.push_back(std::move(w));
        if (only) break;
      }
      CFRelease(windows);
    }
    return out;
  }
};

}  // namespace

Backend& platformBackend() {
  static Backend* backend = new MacosBackend;
  return *backend;
}

}  // namespace ombrix
