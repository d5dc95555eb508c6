// The X11 source: a connection kept open (and opened again after the
// server goes away), over which every call is a few pipelined requests.
#include "desktop/x11_source.h"

#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "connection.h"
#include "monitors.h"
#include "screen_capture.h"
#include "window_capture.h"
#include "window_list.h"
#include "window_move.h"

namespace desktop {
namespace {

using x11::Connection;
using x11::Reply;

constexpr std::chrono::microseconds kEventsReadEvery{500};

class X11Source : public Source {
 public:
  X11Source(std::string name, std::shared_ptr<Connection> conn)
      : name_(std::move(name)), conn_(std::move(conn)) {}
  // A display whose server did not answer the first connection in time:
  // asked again once the bound has passed again.
  explicit X11Source(std::string name)
      : name_(std::move(name)),
        retryAfter_(std::chrono::steady_clock::now() + x11::kReplyWait) {}

  const char* kind() const override { return "x11"; }
  std::vector<Monitor> monitors() override;
  std::optional<Screen> screen() override;
  std::optional<Edges> primaryMonitor() override;
  std::vector<Window> windows() override { return windowsWith({}); }
  std::vector<Window> windowsWith(const WindowDetails& wanted) override;
  std::optional<Window> window(uint32_t handle) override;
  bool capture(const Rect& area, uint8_t* pixels, size_t stride) override {
    return captureIn(area, pixels, stride, x11::PixelOrder::kBgrx);
  }
  bool captureRgba(const Rect& area, uint8_t* pixels, size_t stride) override {
    return captureIn(area, pixels, stride, x11::PixelOrder::kRgba);
  }
  std::shared_ptr<uint8_t> surfaceMemory(size_t size) override;
  bool moveWindow(uint32_t handle, const Rect& bounds) override;
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override;
  // A window's frame through Composite; unsupported without it.
  bool canCaptureWindows() override;
  WindowFrame captureWindow(uint32_t handle, const Rect& bounds,
                            uint8_t* pixels, size_t stride) override;
  // DAMAGE's raw rectangles on the root; null without DAMAGE.
  std::unique_ptr<DamageListener> listenForDamage() override;

 private:
  // The open connection, opened anew when the last one broke; null while
  // the display cannot be reached. Held by the caller for its call, so a
  // reconnection on another thread never pulls it away mid-request.
  std::shared_ptr<Connection> connection();
  // The display's name as a connection opened now would show it.
  std::string displayName() const;
  void noteFailure(const Connection& conn);
  bool captureIn(const Rect& area, uint8_t* pixels, size_t stride,
                 x11::PixelOrder order);

  const std::string name_;  // empty: DISPLAY
  std::mutex mutex_;
  std::shared_ptr<Connection> conn_;
  bool reportedLoss_ = false;
  std::chrono::steady_clock::time_point retryAfter_;
  // When the connection's events were last read.
  std::chrono::steady_clock::time_point eventsRead_;
  std::once_flag saidXWayland_;
  // The monitors last read, kept while the server says nothing of them
  // changed: every capture and watched frame asks for them.
  std::mutex monitorsMutex_;
  std::weak_ptr<Connection> monitorsOf_;
  uint64_t monitorsAt_ = 0;  // monitorChanges() before they were read
  std::vector<Monitor> monitors_;
  std::once_flag saidUnreadable_;
};

namespace {

// A listener on one connection: the events that have come are read first;
// a connection that broke (a later one would not know what was drawn
// meanwhile) ends it.
class ConnectionDamage : public DamageListener {
 public:
  ConnectionDamage(std::shared_ptr<Connection> conn,
                   std::unique_ptr<DamageListener> listener)
      : conn_(std::move(conn)), listener_(std::move(listener)) {}
  ~ConnectionDamage() override {
    listener_.reset();
    conn_->stopUnwatchedDamage();
  }
  bool take(std::vector<Rect>* damage) override {
    if (conn_->broken()) return false;
    if (!conn_->readsEvents()) conn_->processEvents();
    return listener_->take(damage);
  }
  bool readDamaged(const Rect& area, uint8_t* pixels, size_t stride) override {
    return listener_->readDamaged(area, pixels, stride);
  }
  void setWake(std::function<void()> wake) override {
    listener_->setWake(std::move(wake));
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::unique_ptr<DamageListener> listener_;
};

}  // namespace

std::vector<Monitor> X11Source::monitors() {
  std::shared_ptr<Connection> conn = connection();
  if (conn == nullptr) return {};
  // Selects the events that tell of changes, before anything is read.
  if (!conn->geometry().size(*conn)) return {};
  const uint64_t changes = conn->geometry().monitorChanges();
  {
    std::lock_guard<std::mutex> lock(monitorsMutex_);
    if (monitorsOf_.lock() == conn && monitorsAt_ == changes) {
      return monitors_;
    }
  }
  std::vector<Monitor> read = x11::readMonitors(*conn);
  // A record the server did not give whole is not kept.
  if (read.empty() || conn->broken()) return read;
  std::lock_guard<std::mutex> lock(monitorsMutex_);
  monitorsOf_ = conn;
  monitorsAt_ = changes;
  monitors_ = read;
  return read;
}

std::unique_ptr<DamageListener> X11Source::listenForDamage() {
  std::shared_ptr<Connection> conn = connection();
  if (conn == nullptr) return nullptr;
  std::unique_ptr<DamageListener> listener = conn->listenForDamage();
  if (listener == nullptr) return nullptr;
  return std::make_unique<ConnectionDamage>(conn, std::move(listener));
}

std::shared_ptr<Connection> X11Source::connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (conn_) {
    // Reading the events is what finds a server that went away since the
    // last call (its socket at its end): a server started again on the
    // same display is then reached before anything is read from the size
    // kept of the old one. While the screen is watched the connection's
    // own reader does so, as the events come; else they are read here, at
    // most once within kEventsReadEvery: a capture asks for the connection
    // three times within microseconds, and each read is a system call.
    if (!conn_->readsEvents() && now - eventsRead_ >= kEventsReadEvery) {
      conn_->processEvents();
      eventsRead_ = now;
    }
    if (!conn_->broken()) return conn_;
  }
  if (conn_) {
    const std::string lost = conn_->unanswered()
                                 ? x11::unansweredMessage(conn_->name())
                                 : "the X display closed the connection";
    // One that stopped answering is not asked again at once either: the
    // calls of a capture already under way would each wait again.
    if (conn_->unanswered()) {
      retryAfter_ = std::chrono::steady_clock::now() + x11::kReplyWait;
    }
    conn_.reset();
    if (!reportedLoss_) {
      std::fprintf(stderr, "ombrix: %s\n", lost.c_str());
      reportedLoss_ = true;
    }
  }
  // A server that did not answer a connection is not asked again for a
  // while: every call would wait out the bound again, one after another.
  if (now < retryAfter_) {
    setLastSourceFailure(x11::unansweredMessage(displayName()),
                         FailureKind::kTimedOut);
    return nullptr;
  }
  std::string error;
  conn_ = Connection::open(name_.empty() ? nullptr : name_.c_str(), &error);
  if (conn_) {
    reportedLoss_ = false;
    x11::prepareRootSurface(*conn_);
  } else {
    const bool unanswered = error == x11::unansweredMessage(displayName());
    if (unanswered) {
      retryAfter_ = std::chrono::steady_clock::now() + x11::kReplyWait;
    }
    setLastSourceFailure(std::move(error), unanswered ? FailureKind::kTimedOut
                                                      : FailureKind::kOther);
  }
  return conn_;
}

std::string X11Source::displayName() const {
  if (!name_.empty()) return name_;
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

// Notes why a call on `conn` failed, for the platform's error text: a
// server that did not answer says so; a broken connection is a display
// that went away.
void X11Source::noteFailure(const Connection& conn) {
  if (conn.unanswered()) {
    setLastSourceFailure(x11::unansweredMessage(conn.name()),
                         FailureKind::kTimedOut);
  } else if (conn.broken()) {
    setLastSourceFailure("the X display closed the connection");
  }
}

std::optional<Screen> X11Source::screen() {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return std::nullopt;
  const auto root = conn->geometry().size(*conn);
  if (!root) {
    noteFailure(*conn);
    return std::nullopt;
  }
  Screen s;
  s.bounds = {0, 0, root->width, root->height};
  const uint8_t depth = conn->format().depth;
  s.bitsPerPixel = depth > 16 ? 32 : 16;
  s.fiveFiveFive = depth == 15;
  return s;
}

std::optional<Edges> X11Source::primaryMonitor() {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return std::nullopt;
  if (const auto m = conn->geometry().primaryMonitor(*conn)) {
    return Edges{m->left, m->top, m->right, m->bottom};
  }
  const auto root = conn->geometry().size(*conn);
  if (!root) return std::nullopt;
  return Edges{0, 0, root->width, root->height};
}

std::vector<Window> X11Source::windowsWith(const WindowDetails& wanted) {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return {};
  return x11::listWindows(*conn, wanted);
}

std::optional<Window> X11Source::window(uint32_t handle) {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return std::nullopt;
  return x11::readWindow(*conn, handle);
}

bool X11Source::canCaptureWindows() {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) {
    setLastSourceFailure("the X display cannot be reached");
    return false;
  }
  if (!x11::hasComposite(*conn)) {
    setLastSourceFailure(
        "capturing a window needs the X display's Composite "
        "extension (0.2 or later), which \"" +
        conn->name() + "\" does not offer");
    return false;
  }
  if (!x11::readableFormat(conn->format())) {
    setLastSourceFailure("the X display's pixel format cannot be read");
    return false;
  }
  return true;
}

Source::WindowFrame X11Source::captureWindow(uint32_t handle,
                                             const Rect& bounds,
                                             uint8_t* pixels, size_t stride) {
  if (!canCaptureWindows()) {
    return connection() ? WindowFrame::kUnsupported : WindowFrame::kNoDisplay;
  }
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return WindowFrame::kNoDisplay;
  return x11::captureFrame(*conn, handle, bounds, pixels, stride);
}

bool X11Source::captureIn(const Rect& area, uint8_t* pixels, size_t stride,
                          x11::PixelOrder order) {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return false;
  if (conn->isXWayland()) {
    // The root of a Wayland session's X server holds only what its X
    // clients drew, on black: not the screen.
    std::string why = "the X display \"" + conn->name() +
                      "\" is a Wayland session's (XWayland), whose screen X "
                      "clients cannot read; capture it through Wayland";
    std::call_once(saidXWayland_,
                   [&] { std::fprintf(stderr, "ombrix: %s\n", why.c_str()); });
    setLastSourceFailure(std::move(why));
    return false;
  }
  if (!x11::readableFormat(conn->format())) {
    const x11::PixelFormat& f = conn->format();
    std::string why = "the X display \"" + conn->name() + "\" is of depth " +
                      std::to_string(f.depth) + " at " +
                      std::to_string(f.bitsPerPixel) +
                      " bits a pixel, which captures cannot read (they read "
                      "TrueColor pixels of 16 or 32 bits)";
    std::call_once(saidUnreadable_,
                   [&] { std::fprintf(stderr, "ombrix: %s\n", why.c_str()); });
    setLastSourceFailure(std::move(why));
    return false;
  }
  if (!x11::captureRoot(*conn, area, pixels, stride, order)) {
    noteFailure(*conn);
    return false;
  }
  setLastSourceFailure({});
  return true;
}

std::shared_ptr<uint8_t> X11Source::surfaceMemory(size_t size) {
  std::shared_ptr<Connection> conn = connection();
  if (conn && conn->format().isBgrx()) {
    if (const auto surface = conn->lendSurface(size)) {
      // Given back to the connection that lent it, if it is still open.
      std::weak_ptr<Connection> lender = conn;
      return std::shared_ptr<uint8_t>(
          surface->address, [lender, surface = *surface](uint8_t*) {
            if (std::shared_ptr<Connection> c = lender.lock()) {
              c->returnSurface(surface);
            } else {
              shmdt(surface.address);
            }
          });
    }
  }
  return heapMemory(size);
}

bool X11Source::moveWindow(uint32_t handle, const Rect& bounds) {
  std::shared_ptr<Connection> conn = connection();
  if (!conn || handle == conn->root()) return false;
  return x11::moveWindow(*conn, handle, bounds);
}

bool X11Source::setOpacity(uint32_t handle, std::optional<uint8_t> alpha) {
  std::shared_ptr<Connection> conn = connection();
  // The root is no window to fade.
  if (!conn || handle == conn->root()) return false;
  xcb_connection_t* c = conn->xcb();
  xcb_void_cookie_t cookie;
  if (alpha) {
    // 255 is 0xffffffff: the property's scale is the whole 32 bits.
    const uint32_t value = uint32_t{*alpha} * 0x01010101u;
    cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, handle,
                                         conn->opacityAtom(), XCB_ATOM_CARDINAL,
                                         32, 1, &value);
  } else {
    cookie = xcb_delete_property_checked(c, handle, conn->opacityAtom());
  }
  return conn->succeeded(cookie);
}

}  // namespace

std::unique_ptr<Source> openX11Source(const char* name, std::string* error,
                                      bool* xwayland) {
  std::shared_ptr<Connection> conn = Connection::open(name, error);
  const std::string kept = name != nullptr ? name : "";
  if (conn && xwayland != nullptr) *xwayland = conn->isXWayland();
  if (conn) {
    x11::prepareRootSurface(*conn);
    return std::make_unique<X11Source>(kept, std::move(conn));
  }
  // A server that accepted the connection but did not answer in time (one
  // that hangs, or is grabbed by another client) is the display all the
  // same: calls fail, saying why, until it answers.
  const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
  if (shown != nullptr && *error == x11::unansweredMessage(shown)) {
    std::fprintf(stderr, "ombrix: %s\n", error->c_str());
    setLastSourceFailure(*error, FailureKind::kTimedOut);
    return std::make_unique<X11Source>(kept);
  }
  return nullptr;
}

}  // namespace desktop
