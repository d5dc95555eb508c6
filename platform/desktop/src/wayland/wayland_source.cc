// The Wayland source: a compositor connection kept open (and opened again
// after the compositor goes away) for geometry and screencopy captures, the
// ScreenCast portal where screencopy is missing, and the session's X
// display for what Wayland keeps from its clients.
#include "desktop/wayland_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../rgba_pixels.h"
#include "desktop/x11_source.h"
#include "display.h"
#include "output_layout.h"
#include "portal_capture.h"
#include "screencast_portal.h"
#include "screencopy.h"
#include "screencopy_watch.h"
#include "sway_stacking.h"

namespace desktop {
namespace {

using wayland::boundsOf;
using wayland::Display;
using wayland::intersection;
using wayland::intersects;
using wayland::monitorsOf;
using wayland::Output;
using wayland::primaryOf;

// How long sway has to say how it stacks its windows: the bound every
// request to a desktop has.
constexpr auto kStackingWait = std::chrono::milliseconds(3000);

// How long a compositor that did not answer is left alone.
constexpr auto kRetryAfter = std::chrono::milliseconds(500);

// Whether captures go through the ScreenCast portal even where screencopy
// is offered: OMBRIX_WAYLAND_CAPTURE=portal (a sandbox's way, and the
// tests').
bool portalChosen() {
  const char* chosen = std::getenv("OMBRIX_WAYLAND_CAPTURE");
  return chosen != nullptr && std::strcmp(chosen, "portal") == 0;
}

class WaylandSource : public Source {
 public:
  WaylandSource(std::string name, std::unique_ptr<Display> display)
      : name_(std::move(name)), display_(std::move(display)) {}

  const char* kind() const override { return "wayland"; }
  std::vector<Monitor> monitors() override;
  std::optional<Screen> screen() override;
  std::optional<Edges> primaryMonitor() override;
  std::vector<Window> windows() override { return windowsWith({}); }
  std::vector<Window> windowsWith(const WindowDetails& wanted) override;
  std::optional<Window> window(uint32_t handle) override;
  bool capture(const Rect& area, uint8_t* pixels, size_t stride) override;
  std::unique_ptr<DamageListener> listenForDamage() override;
  bool moveWindow(uint32_t handle, const Rect& bounds) override;
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override;
  // XWayland's windows through its Composite extension, as on any X
  // display; unsupported while the session has no X server.
  bool canCaptureWindows() override;
  WindowFrame captureWindow(uint32_t handle, const Rect& bounds,
                            uint8_t* pixels, size_t stride) override;
  std::optional<double> windowScale(const Rect& bounds) override;
  // A native window's container, by sway's id of it.
  std::string unreadableWindow(uint32_t handle) override;

  // The screen and monitors as the connection's events left them: what the
  // compositor has sent is read, nothing is asked. False while no
  // connection is open or an output's place is still to come, and (`wait`
  // false) while another thread uses the connection.
  bool heardLayout(Rect* screen, std::vector<Monitor>* monitors, bool wait);
  // `area` as the portal's streams' latest frames show it, as captureRgba
  // does, with *shown the parts of it monitors show.
  bool readPortal(const Rect& area, uint8_t* pixels, size_t stride,
                  std::vector<Rect>* shown);

 private:
  // A capture through the portal, opening its session on first use.
  bool capturePortal(const Rect& area, uint8_t* pixels, size_t stride);
  // The open connection with its outputs up to date, connected anew when
  // the last one broke; null while the compositor cannot be reached.
  // Called with mutex_ held.
  Display* display();
  // The outputs of `d` with a size; none sets the failure saying why.
  std::vector<Output*> outputs(Display& d);
  // The socket name connected to: name_, else WAYLAND_DISPLAY's.
  std::string displayName() const;
  // The session's X display, opened on first use; null when there is none.
  Source* xClients();

  const std::string name_;  // empty: WAYLAND_DISPLAY
  std::mutex mutex_;
  std::unique_ptr<Display> display_;
  bool reportedLoss_ = false;
  // Until when a compositor that did not answer is left alone.
  std::chrono::steady_clock::time_point retryAfter_;
  // What the portal's streams say changed; made before, and outliving, the
  // portal capture that reports to it.
  DamageHub portalDamage_;
  std::mutex portalMutex_;
  std::unique_ptr<wayland::PortalCapture> portal_;  // guarded by portalMutex_

  std::mutex xMutex_;
  std::unique_ptr<Source> x_;
};

std::string WaylandSource::displayName() const {
  if (!name_.empty()) return name_;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  return name != nullptr ? name : "";
}

Display* WaylandSource::display() {
  const auto now = std::chrono::steady_clock::now();
  const std::string unanswered =
      "the Wayland compositor \"" + displayName() + "\" does not answer";
  if (display_ && !display_->broken()) {
    display_->releaseRemoved();
    // An output announced in this round trip says where it is in the next.
    if (display_->roundtrip() &&
        (!display_->outputsPending() || display_->roundtrip())) {
      return display_.get();
    }
  }
  if (display_) {
    const bool timedOut = display_->timedOut();
    display_.reset();
    const std::string lost = timedOut
                                 ? unanswered
                                 : "the Wayland compositor \"" + displayName() +
                                       "\" closed the connection";
    if (!reportedLoss_) {
      std::fprintf(stderr, "ombrix: %s\n", lost.c_str());
      reportedLoss_ = true;
    }
    setLastSourceFailure(
        lost, timedOut ? FailureKind::kTimedOut : FailureKind::kOther);
    // A compositor that does not answer is not asked again at once: the
    // calls that follow (a capture asks for the screen's size first) fail
    // without each waiting out the bound.
    if (timedOut) {
      retryAfter_ = now + kRetryAfter;
      return nullptr;
    }
  }
  if (now < retryAfter_) {
    setLastSourceFailure(unanswered, FailureKind::kTimedOut);
    return nullptr;
  }
  std::string error;
  bool timedOut = false;
  display_ =
      Display::open(name_.empty() ? nullptr : name_.c_str(), &error, &timedOut);
  if (display_) {
    reportedLoss_ = false;
  } else {
    if (timedOut) {
      retryAfter_ = std::chrono::steady_clock::now() + kRetryAfter;
    }
    setLastSourceFailure(std::move(error), timedOut ? FailureKind::kTimedOut
                                                    : FailureKind::kOther);
  }
  return display_.get();
}

std::vector<Output*> WaylandSource::outputs(Display& d) {
  std::vector<Output*> known = d.outputs();
  if (known.empty()) {
    setLastSourceFailure("the Wayland compositor \"" + displayName() + "\" " +
                         (d.announcedOutputs() == 0
                              ? "has no outputs"
                              : "gives none of its outputs a size"));
  }
  return known;
}

std::optional<Screen> WaylandSource::screen() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  const std::vector<Output*> known = outputs(*d);
  if (known.empty()) return std::nullopt;
  std::string why;
  const std::optional<Rect> bounds = boundsOf(known, &why);
  if (!bounds) {
    setLastSourceFailure("the Wayland compositor \"" + displayName() + "\" " +
                         why);
    return std::nullopt;
  }
  Screen s;
  s.bounds = *bounds;
  return s;
}

std::vector<Monitor> WaylandSource::monitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* d = display();
  if (d == nullptr) return {};
  const std::vector<Output*> known = outputs(*d);
  if (known.empty()) return {};
  return monitorsOf(known);
}

std::optional<Edges> WaylandSource::primaryMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* d = display();
  if (d == nullptr) return std::nullopt;
  const std::vector<Output*> known = outputs(*d);
  if (known.empty()) return std::nullopt;
  const Rect& r = primaryOf(known)->logical;
  // An edge beyond a screen's coordinates is the farthest they reach.
  const auto edge = [](int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
  };
  return Edges{r.left, r.top, edge(r.right()), edge(r.bottom())};
}

bool WaylandSource::capture(const Rect& area, uint8_t* pixels, size_t stride) {
  // The portal's captures ask the compositor nothing: the area comes from
  // the outputs the caller read.
  if (!portalChosen()) {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = display();
    if (d == nullptr) return false;
    if (d->screencopy() != nullptr) {
      std::string why;
      if (!wayland::captureOutputs(*d, area, pixels, stride, &why)) {
        setLastSourceFailure("the Wayland compositor \"" + displayName() +
                             "\" " + why);
        return false;
      }
      setLastSourceFailure({});
      return true;
    }
  }
  return capturePortal(area, pixels, stride);
}

bool WaylandSource::capturePortal(const Rect& area, uint8_t* pixels,
                                  size_t stride) {
  // The portal has a lock of its own: its dialog may wait on the user for
  // minutes, while geometry is asked on other threads.
  std::lock_guard<std::mutex> lock(portalMutex_);
  if (!portal_) {
    portal_ = std::make_unique<wayland::PortalCapture>(&portalDamage_);
  }
  const bool captured = portal_->capture(area, pixels, stride);
  setLastSourceFailure(portal_->failure(),
                       portal_->refused()      ? FailureKind::kRefused
                       : portal_->unanswered() ? FailureKind::kTimedOut
                                               : FailureKind::kOther);
  return captured;
}

bool WaylandSource::heardLayout(Rect* screen, std::vector<Monitor>* monitors,
                                bool wait) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  if (!display_ || display_->broken() || !display_->dispatchWaiting() ||
      display_->outputsPending()) {
    return false;
  }
  return layoutOf(display_->outputs(), screen, monitors);
}

bool WaylandSource::readPortal(const Rect& area, uint8_t* pixels, size_t stride,
                               std::vector<Rect>* shown) {
  Rect screen;
  std::vector<Monitor> monitors;
  if (!heardLayout(&screen, &monitors, true)) {
    // No connection open, or one still learning its outputs: as a capture.
    const std::optional<Screen> asked = this->screen();
    if (!asked) return false;
    screen = asked->bounds;
    monitors = this->monitors();
  }
  shown->clear();
  for (const Monitor& m : monitors) {
    if (!intersects(m.bounds, screen)) continue;
    const Rect onScreen = intersection(m.bounds, screen);
    if (intersects(onScreen, area)) {
      shown->push_back(intersection(onScreen, area));
    }
  }
  if (monitors.empty() && intersects(screen, area)) {
    shown->push_back(intersection(screen, area));
  }
  if (!capturePortal(area, pixels, stride)) return false;
  bgrxToRgba(pixels, stride, pixels, stride, area.width, area.height);
  return true;
}

// A watch of the portal's streams: what changed from their damage, told to
// the source's hub as each frame comes; the pixels from their latest
// frames; and the outputs' places as the source's connection heard them,
// so that a frame asks the compositor nothing. The source outlives it (a
// process's source is never destroyed).
class PortalWatch : public DamageListener {
 public:
  PortalWatch(WaylandSource& source, std::unique_ptr<DamageListener> streams)
      : source_(source), streams_(std::move(streams)) {}
  bool take(std::vector<Rect>* damage) override {
    return streams_->take(damage);
  }
  bool holdsPixels() const override { return true; }
  bool read(const Rect& area, uint8_t* pixels, size_t stride,
            std::vector<Rect>* shown) override {
    return source_.readPortal(area, pixels, stride, shown);
  }
  bool layout(Rect* screen, std::vector<Monitor>* monitors) override {
    return source_.heardLayout(screen, monitors, false);
  }
  void setWake(std::function<void()> wake) override {
    streams_->setWake(std::move(wake));
  }

 private:
  WaylandSource& source_;
  std::unique_ptr<DamageListener> streams_;
};

// A watch reads screencopy's damage on a connection of its own, so that its
// frames wait on the compositor while captures and geometry go on through
// the source's. Captures through the portal know what changed from their
// streams' damage, told as each frame comes (the session opens with the
// watch's first frame).
std::unique_ptr<DamageListener> WaylandSource::listenForDamage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = display();
    if (d == nullptr) return nullptr;
    if (d->screencopy() == nullptr || portalChosen()) {
      return std::make_unique<PortalWatch>(*this, portalDamage_.listen());
    }
  }
  std::string why;
  std::unique_ptr<wayland::ScreencopyWatch> watch =
      wayland::ScreencopyWatch::start(name_, &why);
  if (!watch) setLastSourceFailure(why);
  return watch;
}

Source* WaylandSource::xClients() {
  std::lock_guard<std::mutex> lock(xMutex_);
  // Tried again until it opens: the compositor may start XWayland late. Once
  // open, the X source connects again by itself. Only the session's own X
  // server holds its clients: an X server of its own that DISPLAY names
  // (an Xvfb started from a Wayland terminal) shows other windows than the
  // screen this source captures.
  const char* display = std::getenv("DISPLAY");
  if (!x_ && display != nullptr && *display != '\0') {
    std::string error;
    bool xwayland = false;
    std::unique_ptr<Source> x = openX11Source(nullptr, &error, &xwayland);
    if (xwayland) x_ = std::move(x);
  }
  return x_.get();
}

std::vector<Window> WaylandSource::windowsWith(const WindowDetails& wanted) {
  Source* x = xClients();
  if (x == nullptr) return {};
  std::vector<Window> windows = x->windowsWith(wanted);
  // The X server stacks the windows as focus left them; the compositor
  // draws them in its own order (sway: floating above tiled), which is
  // what the screen shows.
  if (!windows.empty()) {
    const std::string tree = wayland::swayTree(kStackingWait);
    wayland::orderByStacking(windows, wayland::stackingOfTree(tree));
    // XWayland's root names no workspace; sway knows each window's, and
    // which one each output shows.
    const std::unordered_map<uint32_t, bool> shown = wayland::shownOfTree(tree);
    for (Window& w : windows) {
      const auto found = shown.find(w.handle);
      if (found != shown.end()) w.onCurrentWorkspace = found->second;
    }
  }
  return windows;
}

std::optional<Window> WaylandSource::window(uint32_t handle) {
  Source* x = xClients();
  return x != nullptr ? x->window(handle) : std::nullopt;
}

bool WaylandSource::moveWindow(uint32_t handle, const Rect& bounds) {
  Source* x = xClients();
  return x != nullptr && x->moveWindow(handle, bounds);
}

bool WaylandSource::setOpacity(uint32_t handle, std::optional<uint8_t> alpha) {
  Source* x = xClients();
  return x != nullptr && x->setOpacity(handle, alpha);
}

bool WaylandSource::canCaptureWindows() {
  Source* x = xClients();
  if (x == nullptr) {
    setLastSourceFailure(
        "capturing a window on Wayland reads the session's X clients, and "
        "the Wayland display \"" +
        displayName() +
        "\" has no X server (XWayland) running; no client can read its "
        "native Wayland windows");
    return false;
  }
  return x->canCaptureWindows();
}

Source::WindowFrame WaylandSource::captureWindow(uint32_t handle,
                                                 const Rect& bounds,
                                                 uint8_t* pixels,
                                                 size_t stride) {
  Source* x = xClients();
  if (x == nullptr) {
    canCaptureWindows();  // says why
    return WindowFrame::kUnsupported;
  }
  return x->captureWindow(handle, bounds, pixels, stride);
}

std::optional<double> WaylandSource::windowScale(const Rect& bounds) {
  // An X client draws at the X server's scale, whatever the output's: sway
  // shows XWayland's windows at one X pixel a logical unit, scaled up on an
  // output at scale 2.
  Source* x = xClients();
  if (x == nullptr) return std::nullopt;
  double scale = 0;
  for (const Monitor& m : x->monitors()) {
    const bool meets =
        m.bounds.left < bounds.right() && bounds.left < m.bounds.right() &&
        m.bounds.top < bounds.bottom() && bounds.top < m.bounds.bottom();
    if (meets) scale = std::max(scale, m.scale);
  }
  return scale > 0 ? scale : 1;
}

std::string WaylandSource::unreadableWindow(uint32_t handle) {
  const std::optional<wayland::NativeWindow> native =
      wayland::swayNativeWindow(handle, kStackingWait);
  if (!native) return {};
  std::string named = "\"" + native->title + "\"";
  if (!native->appId.empty()) named += " (" + native->appId + ")";
  return "the handle " + std::to_string(handle) +
         " is sway's container of the native Wayland window " + named +
         ", whose contents no client can read; only XWayland's windows are "
         "captured";
}

}  // namespace

std::unique_ptr<Source> openWaylandSource(const char* name,
                                          std::string* error) {
  std::unique_ptr<Display> display = Display::open(name, error);
  if (!display) return nullptr;
  const char* shown = name != nullptr ? name : std::getenv("WAYLAND_DISPLAY");
  if (portalChosen() && !wayland::portalAvailable()) {
    *error =
        "OMBRIX_WAYLAND_CAPTURE=portal, and no ScreenCast portal on the "
        "session bus";
    return nullptr;
  }
  if (display->screencopy() == nullptr && !wayland::portalAvailable()) {
    *error = std::string("the Wayland display \"") + shown +
             "\" offers no screen capture (no wlr-screencopy, and no "
             "ScreenCast portal on the session bus)";
    return nullptr;
  }
  return std::make_unique<WaylandSource>(name != nullptr ? name : "",
                                         std::move(display));
}

}  // namespace desktop
