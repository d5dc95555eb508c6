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

#include "desktop/x11_source.h"
#include "display.h"
#include "portal_capture.h"
#include "screencast_portal.h"
#include "screencopy.h"
#include "screencopy_watch.h"
#include "sway_stacking.h"

namespace desktop {
namespace {

using wayland::Display;
using wayland::knownTransform;
using wayland::Output;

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

 private:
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

// The bounding rectangle of `outputs`' logical places; none when it is
// wider or higher than a screen's coordinates reach, with *why saying so.
std::optional<Rect> boundsOf(const std::vector<Output*>& outputs,
                             std::string* why) {
  int64_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN,
          bottom = INT32_MIN;
  for (const Output* o : outputs) {
    left = std::min<int64_t>(left, o->logical.left);
    top = std::min<int64_t>(top, o->logical.top);
    right = std::max<int64_t>(right, o->logical.right());
    bottom = std::max<int64_t>(bottom, o->logical.bottom());
  }
  if (right - left > INT32_MAX || bottom - top > INT32_MAX) {
    *why = "places its outputs across " + std::to_string(right - left) + " x " +
           std::to_string(bottom - top) +
           " logical pixels, more than a screen's coordinates hold";
    return std::nullopt;
  }
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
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

// The output taken as the primary monitor: the one at 0,0, else the first.
const Output* primaryOf(const std::vector<Output*>& outputs) {
  for (const Output* o : outputs) {
    if (o->logical.left == 0 && o->logical.top == 0) return o;
  }
  return outputs.front();
}

// An output as a monitor. Its pixels are the current mode's, as the output
// shows them (turned sideways by a transform of 90 or 270); its scale the
// ratio of those pixels to its logical width, which is the compositor's
// fractional scale where wl_output's own is rounded up to a whole number.
Monitor monitorOf(const Output& o, size_t index) {
  Monitor m;
  m.name = !o.name.empty() ? o.name : "output " + std::to_string(index + 1);
  m.bounds = o.logical;
  const bool sideways = knownTransform(o.transform) && o.transform % 2 == 1;
  m.pixelWidth = sideways ? o.modeHeight : o.modeWidth;
  m.pixelHeight = sideways ? o.modeWidth : o.modeHeight;
  m.scale = m.pixelWidth > 0 && o.logical.width > 0
                ? static_cast<double>(m.pixelWidth) / o.logical.width
                : o.scale;
  // wl_output turns anticlockwise, a monitor's rotation is clockwise.
  m.rotation =
      knownTransform(o.transform) ? ((4 - (o.transform & 3)) & 3) * 90 : 0;
  if (o.refreshMilliHz > 0) m.refreshRate = o.refreshMilliHz / 1000.0;
  return m;
}

std::vector<Monitor> WaylandSource::monitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  Display* d = display();
  if (d == nullptr) return {};
  const std::vector<Output*> known = outputs(*d);
  if (known.empty()) return {};
  const Output* primary = primaryOf(known);
  std::vector<Monitor> monitors;
  for (size_t i = 0; i < known.size(); ++i) {
    monitors.push_back(monitorOf(*known[i], i));
    monitors.back().primary = known[i] == primary;
  }
  return monitors;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Display* d = display();
    if (d == nullptr) return false;
    if (d->screencopy() != nullptr && !portalChosen()) {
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
      return portalDamage_.listen();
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
