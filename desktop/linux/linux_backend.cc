// The Linux backend: the desktop layer's current source (a scene, an X
// display or a Wayland session), the same one the stand-ins in the process
// use.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "../backend.h"
#include "desktop/source.h"

namespace ombrix {
namespace {

desktop::Rect toLayer(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
Rect fromLayer(const desktop::Rect& r) {
  return {r.left, r.top, r.width, r.height};
}

// The part of `a` inside `b`, empty when they do not meet.
desktop::Rect intersect(const desktop::Rect& a, const desktop::Rect& b) {
  const int64_t left = std::max<int64_t>(a.left, b.left);
  const int64_t top = std::max<int64_t>(a.top, b.top);
  const int64_t right = std::min(a.right(), b.right());
  const int64_t bottom = std::min(a.bottom(), b.bottom());
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top),
          static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

// The source, or null with *failure saying why there is none.
desktop::Source* sourceOr(Failure* failure) {
  desktop::Source* source = desktop::currentSource();
  if (source == nullptr) {
    fail(failure, "ERR_NO_DISPLAY",
         "no desktop: " + desktop::currentSourceError());
  }
  return source;
}

// Whether the user refused to share the screen: then for the rest of the
// process (the portal is not asked again).
std::atomic<bool> screenRefused{false};

class LinuxBackend : public Backend {
 public:
  Capabilities capabilities() override {
    Capabilities c;
    desktop::Source* source = desktop::currentSource();
    if (source == nullptr) return c;
    c.session = source->kind();
    if (c.session == "wayland") {
      // Only the session's X clients can be listed and moved, and the
      // portal may ask the user before the first capture (denied once the
      // user refused).
      c.windows = "xwayland";
      c.permission = screenRefused ? "denied" : "unknown";
    } else {
      c.windows = "all";
    }
    c.move = c.opacity = true;
    c.windowCapture = source->canCaptureWindows();
    return c;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    desktop::Source* source = desktop::currentSource();
    if (source == nullptr) return out;
    for (const desktop::Monitor& m : source->monitors()) {
      Monitor o;
      o.id = m.name;
      o.name = m.name;
      o.bounds = fromLayer(m.bounds);
      if (m.workArea) o.workArea = fromLayer(*m.workArea);
      o.scale = m.scale;
      o.pixelWidth = m.pixelWidth;
      o.pixelHeight = m.pixelHeight;
      o.rotation = m.rotation;
      o.refreshRate = m.refreshRate;
      o.primary = m.primary;
      out.push_back(std::move(o));
    }
    return out;
  }

  std::vector<WindowInfo> windows(const WindowQuery& query) override {
    std::vector<WindowInfo> out;
    desktop::Source* source = desktop::currentSource();
    if (source == nullptr) return out;
    const std::vector<desktop::Monitor> monitors = source->monitors();
    const std::vector<desktop::Window> listed = source->windows();
    for (size_t i = 0; i < listed.size(); ++i) {
      const desktop::Window& w = listed[i];
      if (w.gone || (!w.visible && !query.includeHidden)) continue;
      if (!query.allWorkspaces && w.onCurrentWorkspace == false) continue;
      out.push_back(describe(w, static_cast<int32_t>(i), monitors));
    }
    return out;
  }

  std::optional<WindowInfo> window(uint32_t handle) override {
    desktop::Source* source = desktop::currentSource();
    if (source == nullptr) return std::nullopt;
    const std::vector<desktop::Window> listed = source->windows();
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].handle != handle || listed[i].gone) continue;
      return describe(listed[i], static_cast<int32_t>(i), source->monitors());
    }
    return std::nullopt;
  }

  bool capture(const CaptureTarget& target, Image* image,
               Failure* failure) override {
    desktop::Source* source = sourceOr(failure);
    if (source == nullptr) return false;
    if (target.kind == CaptureTarget::Kind::kWindow) {
      return captureWindow(*source, target.window, image, failure);
    }
    Layout layout;
    if (!layoutOf(*source, &layout, failure)) return false;
    desktop::Rect area;
    if (!resolve(layout, target, &area, failure)) return false;
    Image read;
    if (!prepare(*image, area, &read, failure)) return false;
    read.scale = scaleOver(layout.monitors, area);
    if (!readInto(*source, layout, area, &read, failure)) {
      if (read.pixels != image->pixels) std::free(read.pixels);
      return false;
    }
    *image = read;
    return true;
  }

  bool targetArea(const CaptureTarget& target, Rect* area,
                  Failure* failure) override {
    desktop::Source* source = sourceOr(failure);
    if (source == nullptr) return false;
    Layout layout;
    if (!layoutOf(*source, &layout, failure)) return false;
    desktop::Rect read;
    if (!resolve(layout, target, &read, failure)) return false;
    *area = fromLayer(read);
    return true;
  }

  bool recapture(const Rect& area, Image* image, Failure* failure) override {
    desktop::Source* source = sourceOr(failure);
    if (source == nullptr) return false;
    const desktop::Rect part = intersect(toLayer(area), toLayer(image->bounds));
    if (part.empty()) return true;
    Layout layout;
    if (!layoutOf(*source, &layout, failure)) return false;
    return readInto(*source, layout, part, image, failure);
  }

  std::unique_ptr<DamageFeed> damageFeed(Failure* failure) override {
    desktop::Source* source = sourceOr(failure);
    if (source == nullptr) return nullptr;
    desktop::setLastSourceFailure({});
    std::unique_ptr<desktop::DamageListener> listener =
        source->listenForDamage();
    if (listener == nullptr) {
      const std::string& why = desktop::lastSourceFailure();
      fail(failure, "ERR_UNSUPPORTED",
           std::string("watching the screen is not supported on this ") +
               source->kind() + " desktop" + (why.empty() ? "" : ": " + why));
      return nullptr;
    }
    return std::make_unique<LayerDamageFeed>(std::move(listener));
  }

 private:
  // The damage of the desktop layer's listener, in the seam's rectangles.
  class LayerDamageFeed : public DamageFeed {
   public:
    explicit LayerDamageFeed(std::unique_ptr<desktop::DamageListener> l)
        : listener_(std::move(l)) {}
    bool take(std::vector<Rect>* damage, Failure* failure) override {
      std::vector<desktop::Rect> taken;
      if (!listener_->take(&taken)) {
        return fail(failure, "ERR_NO_DISPLAY",
                    "the screen can no longer be watched: " + reason());
      }
      for (const desktop::Rect& r : taken) damage->push_back(fromLayer(r));
      return true;
    }
    bool read(const Rect& area, Image* image, Failure* failure) override {
      if (!listener_->holdsPixels()) {
        return readDamaged(area, image) ||
               DamageFeed::read(area, image, failure);
      }
      const desktop::Rect whole = toLayer(image->bounds);
      const desktop::Rect part = intersect(toLayer(area), whole);
      if (part.empty()) return true;
      uint8_t* at = image->pixels +
                    static_cast<size_t>(part.top - whole.top) * image->stride +
                    static_cast<size_t>(part.left - whole.left) * 4;
      std::vector<desktop::Rect> shown;
      if (!listener_->read(part, at, image->stride, &shown)) {
        return readFailure(failure);
      }
      clearUnshown(image->pixels, whole, image->stride, part, shown);
      return true;
    }
    bool knownArea(const CaptureTarget& target, Rect* area) override {
      Layout layout;
      if (!listener_->layout(&layout.screen, &layout.monitors)) return false;
      desktop::Rect read;
      Failure notFound;
      if (!resolve(layout, target, &read, &notFound)) return false;
      *area = fromLayer(read);
      return true;
    }
    void setWake(std::function<void()> wake) override {
      listener_->setWake(std::move(wake));
    }

   private:
    // `area` from the pixels the listener read with its damage, when it
    // has them: no round trip to the display.
    bool readDamaged(const Rect& area, Image* image) {
      const desktop::Rect whole = toLayer(image->bounds);
      const desktop::Rect part = intersect(toLayer(area), whole);
      if (part.empty()) return true;
      desktop::Source* source = desktop::currentSource();
      if (source == nullptr) return false;
      const std::optional<desktop::Screen> screen = source->screen();
      if (!screen) return false;
      uint8_t* at = image->pixels +
                    static_cast<size_t>(part.top - whole.top) * image->stride +
                    static_cast<size_t>(part.left - whole.left) * 4;
      if (!listener_->readDamaged(part, at, image->stride)) return false;
      clearUnshown(image->pixels, whole, image->stride, part,
                   shownParts(source->monitors(), screen->bounds, part));
      return true;
    }

    std::unique_ptr<desktop::DamageListener> listener_;
  };

  // An image of `area` in `offered`'s block when it has the same width,
  // height and stride, else in a new one.
  static bool prepare(const Image& offered, const desktop::Rect& area,
                      Image* out, Failure* failure) {
    if (int64_t{area.width} * area.height > kMaxPixels) {
      return fail(failure, "ERR_OUT_OF_BOUNDS",
                  "the area is larger than a capture can be (2^28 pixels)");
    }
    const size_t stride = size_t{4} * static_cast<size_t>(area.width);
    const size_t size = stride * static_cast<size_t>(area.height);
    Image read;
    read.width = area.width;
    read.height = area.height;
    read.stride = stride;
    read.bounds = fromLayer(area);
    if (offered.pixels != nullptr && offered.width == area.width &&
        offered.height == area.height && offered.stride == stride) {
      read.pixels = offered.pixels;
      read.size = offered.size;
    } else {
      read.pixels = static_cast<uint8_t*>(std::malloc(size));
      read.size = size;
      if (read.pixels == nullptr) {
        return fail(
            failure, "ERR_OUT_OF_MEMORY",
            "no memory for a frame of " + std::to_string(size) + " bytes");
      }
    }
    *out = read;
    return true;
  }

  // The window's own frame, covered or not, as the source reads it; tried
  // again while the window changes size under the read.
  static bool captureWindow(desktop::Source& source, uint32_t handle,
                            Image* image, Failure* failure) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::optional<desktop::Window> w = source.window(handle);
      if (!w) {
        if (!source.screen()) {
          return readFailure(failure, "the display cannot be read");
        }
        // A window the desktop knows but cannot read (a native Wayland
        // one), or a desktop that reads none (a Wayland session without
        // XWayland), says so.
        const std::string unreadable = source.unreadableWindow(handle);
        if (!unreadable.empty()) {
          return fail(failure, "ERR_UNSUPPORTED", unreadable);
        }
        if (!source.canCaptureWindows()) {
          return fail(failure, "ERR_UNSUPPORTED", reason());
        }
        return fail(failure, "ERR_WINDOW_GONE",
                    "no window has the handle " + std::to_string(handle));
      }
      Image read;
      if (!prepare(*image, w->bounds, &read, failure)) return false;
      read.scale = source.windowScale(w->bounds).value_or(
          scaleOver(source.monitors(), w->bounds));
      const desktop::Source::WindowFrame got =
          source.captureWindow(handle, w->bounds, read.pixels, read.stride);
      if (got == desktop::Source::WindowFrame::kRead) {
        for (size_t y = 0; y < static_cast<size_t>(read.height); ++y) {
          uint8_t* p = read.pixels + y * read.stride;
          for (int32_t x = 0; x < read.width; ++x, p += 4) {
            std::swap(p[0], p[2]);
            p[3] = 255;
          }
        }
        *image = read;
        return true;
      }
      if (read.pixels != image->pixels) std::free(read.pixels);
      switch (got) {
        case desktop::Source::WindowFrame::kResized:
          continue;
        case desktop::Source::WindowFrame::kGone:
          return fail(failure, "ERR_WINDOW_GONE",
                      "the window " + std::to_string(handle) + " is gone");
        case desktop::Source::WindowFrame::kUnsupported:
          return fail(failure, "ERR_UNSUPPORTED", reason());
        default:
          return readFailure(failure, "the display cannot be read");
      }
    }
    return fail(failure, "ERR_TIMEOUT",
                "the window " + std::to_string(handle) +
                    " kept changing size while it was read");
  }

  // The virtual screen and its monitors, read once for each capture.
  struct Layout {
    desktop::Rect screen;
    std::vector<desktop::Monitor> monitors;
  };

  static bool layoutOf(desktop::Source& source, Layout* layout,
                       Failure* failure) {
    const std::optional<desktop::Screen> screen = source.screen();
    if (!screen) return readFailure(failure, "the display cannot be read");
    layout->screen = screen->bounds;
    layout->monitors = source.monitors();
    return true;
  }

  // The area `target` covers, which must meet a monitor.
  static bool resolve(const Layout& layout, const CaptureTarget& target,
                      desktop::Rect* out, Failure* failure) {
    desktop::Rect area;
    switch (target.kind) {
      case CaptureTarget::Kind::kScreen:
        area = layout.screen;
        break;
      case CaptureTarget::Kind::kMonitor: {
        const std::vector<desktop::Monitor>& monitors = layout.monitors;
        auto it = std::find_if(monitors.begin(), monitors.end(),
                               [&](const desktop::Monitor& m) {
                                 return m.name == target.monitor;
                               });
        if (it == monitors.end()) {
          return fail(failure, "ERR_OUT_OF_BOUNDS",
                      "no monitor has the id \"" + target.monitor + "\"");
        }
        area = it->bounds;
        break;
      }
      case CaptureTarget::Kind::kRegion:
        area = toLayer(target.region);
        break;
      case CaptureTarget::Kind::kWindow:
        return fail(failure, "ERR_UNSUPPORTED",
                    "watching a window (target.window) is not built yet");
    }
    if (shownParts(layout.monitors, layout.screen, area).empty()) {
      return fail(failure, "ERR_OUT_OF_BOUNDS", "the area meets no monitor");
    }
    *out = area;
    return true;
  }

  // What shows pixels of `area`: the monitors within the virtual screen,
  // or the screen itself for a source that names no monitors.
  static std::vector<desktop::Rect> shownParts(
      const std::vector<desktop::Monitor>& monitors,
      const desktop::Rect& screen, const desktop::Rect& area) {
    std::vector<desktop::Rect> shown;
    for (const desktop::Monitor& m : monitors) {
      const desktop::Rect part = intersect(intersect(m.bounds, screen), area);
      if (!part.empty()) shown.push_back(part);
    }
    if (monitors.empty()) {
      const desktop::Rect part = intersect(screen, area);
      if (!part.empty()) shown.push_back(part);
    }
    return shown;
  }

  // The largest scale of the monitors showing `area`; 1 when none says.
  static double scaleOver(const std::vector<desktop::Monitor>& monitors,
                          const desktop::Rect& area) {
    double scale = 0;
    for (const desktop::Monitor& m : monitors) {
      if (!intersect(m.bounds, area).empty()) scale = std::max(scale, m.scale);
    }
    return scale > 0 ? scale : 1;
  }

  // Reads `part` (within image->bounds) into the image at its place, as
  // red, green, blue, alpha.
  static bool readInto(desktop::Source& source, const Layout& layout,
                       const desktop::Rect& part, Image* image,
                       Failure* failure) {
    const desktop::Rect whole = toLayer(image->bounds);
    uint8_t* at = image->pixels +
                  static_cast<size_t>(part.top - whole.top) * image->stride +
                  static_cast<size_t>(part.left - whole.left) * 4;
    if (!source.captureRgba(part, at, image->stride)) {
      return readFailure(failure);
    }
    clearUnshown(image->pixels, whole, image->stride, part,
                 shownParts(layout.monitors, layout.screen, part));
    return true;
  }

  // What the desktop layer's record gives of a window; the rest missing.
  // Its monitor is the one showing the most of it (on a tie, the first).
  static WindowInfo describe(const desktop::Window& w, int32_t z,
                             const std::vector<desktop::Monitor>& monitors) {
    WindowInfo o;
    o.handle = w.handle;
    o.title = w.title;
    if (!o.title) o.missing.push_back("title");
    o.className = w.className;
    o.appName = w.owner;
    if (!o.appName) o.missing.push_back("app.name");
    o.appPid = w.ownerPid;
    if (!o.appPid) o.missing.push_back("app.pid");
    o.appPath = w.ownerPath;
    if (!o.appPath) o.missing.push_back("app.path");
    if (w.contentBounds) {
      o.contentBounds = fromLayer(*w.contentBounds);
    } else {
      o.missing.push_back("contentBounds");
    }
    const std::pair<std::optional<bool>*, const std::optional<bool>*> states[] =
        {{&o.minimized, &w.minimized},
         {&o.maximized, &w.maximized},
         {&o.fullscreen, &w.fullscreen},
         {&o.focused, &w.focused},
         {&o.onCurrentWorkspace, &w.onCurrentWorkspace}};
    const char* names[] = {"minimized", "maximized", "fullscreen", "focused",
                           "onCurrentWorkspace"};
    for (size_t i = 0; i < 5; ++i) {
      *states[i].first = *states[i].second;
      if (!*states[i].second) o.missing.push_back(names[i]);
    }
    o.bounds = fromLayer(w.bounds);
    o.z = z;
    o.visible = w.visible;
    int64_t most = 0;
    for (const desktop::Monitor& m : monitors) {
      const desktop::Rect part = intersect(w.bounds, m.bounds);
      const int64_t area = int64_t{part.width} * part.height;
      if (!part.empty() && area > most) {
        most = area;
        o.monitorId = m.name;
      }
    }
    return o;
  }

  // The display could not be read (`what`): ERR_PERMISSION where the user
  // refused to share the screen, ERR_TIMEOUT where the display did not
  // answer in time, else ERR_NO_DISPLAY.
  static bool readFailure(Failure* failure,
                          const char* what = "the screen cannot be read") {
    switch (desktop::lastSourceFailureKind()) {
      case desktop::FailureKind::kRefused:
        screenRefused = true;
        return fail(failure, "ERR_PERMISSION", reason());
      case desktop::FailureKind::kTimedOut:
        return fail(failure, "ERR_TIMEOUT", reason());
      default:
        return fail(failure, "ERR_NO_DISPLAY",
                    std::string(what) + ": " + reason());
    }
  }

  static std::string reason() {
    const std::string& why = desktop::lastSourceFailure();
    return why.empty() ? "the display did not say why" : why;
  }

  // Makes the pixels of `part` (within `area`, what `pixels` holds) that no
  // rectangle of `shown` (within `part`; they may overlap: mirrored
  // monitors) covers transparent black, all 0. Nothing to do in the
  // common case, a part one monitor shows whole.
  static void clearUnshown(uint8_t* pixels, const desktop::Rect& area,
                           size_t stride, const desktop::Rect& part,
                           const std::vector<desktop::Rect>& shown) {
    for (const desktop::Rect& r : shown) {
      if (r.left == part.left && r.top == part.top && r.width == part.width &&
          r.height == part.height) {
        return;
      }
    }
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int64_t y = part.top; y < part.bottom(); ++y) {
      // The columns shown on this row, in order; the gaps between cleared.
      spans.clear();
      for (const desktop::Rect& r : shown) {
        if (y >= r.top && y < r.bottom()) spans.emplace_back(r.left, r.right());
      }
      std::sort(spans.begin(), spans.end());
      uint8_t* row = pixels + static_cast<size_t>(y - area.top) * stride;
      int64_t x = part.left;
      const auto clear = [&](int64_t from, int64_t to) {
        if (to <= from) return;
        std::memset(row + static_cast<size_t>(from - area.left) * 4, 0,
                    static_cast<size_t>(to - from) * 4);
      };
      for (const auto& [left, right] : spans) {
        clear(x, left);
        x = std::max(x, right);
      }
      clear(x, part.right());
    }
  }
};

}  // namespace

Backend& platformBackend() {
  static Backend* backend = new LinuxBackend;
  return *backend;
}

}  // namespace ombrix
