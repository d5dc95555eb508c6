// The X11 source: a connection kept open (and opened again after the
// server goes away), over which every call is a few pipelined requests.
#include "desktop/x11_source.h"

#include <sys/shm.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "connection.h"
#include "screen_capture.h"
#include "window_list.h"

namespace desktop {
namespace {

using x11::Connection;
using x11::Reply;

// How long a move waits for the display to show the window's new place: a
// manager that keeps the window elsewhere (a tiling one, a fixed-size
// dialog) costs no more than this.
constexpr auto kMoveWait = std::chrono::milliseconds(40);
// How long a place the manager chose instead must stay put to be taken as
// its answer: long enough that a manager moving the frame and then sizing
// it, descheduled in between on a busy machine, is not taken at its first
// step.
constexpr auto kSettled = std::chrono::milliseconds(12);

// A client size as a window manager gives it under the client's
// WM_NORMAL_HINTS: within the minimum and maximum, then base plus a whole
// number of increments (rounded down, but not below the minimum). The base
// stands in for a missing minimum, and the minimum for a missing base.
uint32_t allowedSize(uint32_t size, bool hasMin, int32_t min, bool hasMax,
                     int32_t max, bool hasBase, int32_t base, bool hasInc,
                     int32_t inc) {
  const int64_t low = hasMin ? min : hasBase ? base : 1;
  const int64_t from = hasBase ? base : hasMin ? min : 0;
  int64_t s = std::max<int64_t>(size, low);
  if (hasMax && max > 0) s = std::min<int64_t>(s, max);
  if (hasInc && inc > 1 && s >= from) {
    s = from + (s - from) / inc * inc;
    if (s < low) s += inc;
  }
  return static_cast<uint32_t>(std::max<int64_t>(1, s));
}

// The client size `width` by `height` as the window manager will give it,
// from the client's WM_NORMAL_HINTS (the size asked for when it has none).
std::pair<uint32_t, uint32_t> allowedClientSize(Connection& conn,
                                                xcb_window_t id, uint32_t width,
                                                uint32_t height) {
  xcb_connection_t* c = conn.xcb();
  xcb_size_hints_t h{};
  Reply<xcb_get_property_reply_t> reply =
      conn.replyTo<xcb_get_property_reply_t>(
          xcb_icccm_get_wm_normal_hints(c, id));
  if (!reply || !xcb_icccm_get_wm_size_hints_from_reply(&h, reply.get())) {
    return {width, height};
  }
  const bool hasMin = h.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE;
  const bool hasMax = h.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE;
  const bool hasBase = h.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE;
  const bool hasInc = h.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC;
  return {allowedSize(width, hasMin, h.min_width, hasMax, h.max_width, hasBase,
                      h.base_width, hasInc, h.width_inc),
          allowedSize(height, hasMin, h.min_height, hasMax, h.max_height,
                      hasBase, h.base_height, hasInc, h.height_inc)};
}

// Whether the window manager takes _NET_MOVERESIZE_WINDOW (wlroots'
// XWayland manager, for one, does not, and takes configure requests
// instead).
bool takesMoveResize(Connection& conn) {
  xcb_ewmh_get_atoms_reply_t supported;
  if (!xcb_ewmh_get_supported_reply(
          conn.ewmh(), xcb_ewmh_get_supported(conn.ewmh(), conn.screenNumber()),
          &supported, nullptr)) {
    return false;
  }
  const xcb_atom_t wanted = conn.ewmh()->_NET_MOVERESIZE_WINDOW;
  const bool found =
      std::find(supported.atoms, supported.atoms + supported.atoms_len,
                wanted) != supported.atoms + supported.atoms_len;
  xcb_ewmh_get_atoms_reply_wipe(&supported);
  return found;
}

class X11Source : public Source {
 public:
  X11Source(std::string name, std::shared_ptr<Connection> conn)
      : name_(std::move(name)), conn_(std::move(conn)) {}
  // A display whose server did not answer the first connection in time:
  // asked again once the bound has passed again.
  explicit X11Source(std::string name)
      : name_(std::move(name)),
        retryAfter_(std::chrono::steady_clock::now() + x11::kReplyWait) {}

  std::optional<Screen> screen() override;
  std::optional<Edges> primaryMonitor() override;
  std::vector<Window> windows() override { return windowsWith({}); }
  std::vector<Window> windowsWith(const WindowDetails& wanted) override;
  std::optional<Window> window(uint32_t handle) override;
  bool capture(const Rect& area, uint8_t* pixels, size_t stride) override;
  std::shared_ptr<uint8_t> surfaceMemory(size_t size) override;
  bool moveWindow(uint32_t handle, const Rect& bounds) override;
  bool setOpacity(uint32_t handle, std::optional<uint8_t> alpha) override;

 private:
  // The open connection, opened anew when the last one broke; null while
  // the display cannot be reached. Held by the caller for its call, so a
  // reconnection on another thread never pulls it away mid-request.
  std::shared_ptr<Connection> connection();
  // The display's name as a connection opened now would show it.
  std::string displayName() const;
  void noteFailure(const Connection& conn);

  const std::string name_;  // empty: DISPLAY
  std::mutex mutex_;
  std::shared_ptr<Connection> conn_;
  bool reportedLoss_ = false;
  std::chrono::steady_clock::time_point retryAfter_;
  std::once_flag saidXWayland_;
  std::once_flag saidUnreadable_;
};

std::shared_ptr<Connection> X11Source::connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (conn_) {
    // Reading the events is what finds a server that went away since the
    // last call (its socket at its end): a server started again on the
    // same display is then reached before anything is read from the size
    // kept of the old one.
    conn_->processEvents();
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
  const auto now = std::chrono::steady_clock::now();
  if (now < retryAfter_) {
    setLastSourceFailure(x11::unansweredMessage(displayName()));
    return nullptr;
  }
  std::string error;
  conn_ = Connection::open(name_.empty() ? nullptr : name_.c_str(), &error);
  if (conn_) {
    reportedLoss_ = false;
    x11::prepareRootSurface(*conn_);
  } else {
    if (error == x11::unansweredMessage(displayName())) {
      retryAfter_ = std::chrono::steady_clock::now() + x11::kReplyWait;
    }
    setLastSourceFailure(std::move(error));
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
    setLastSourceFailure(x11::unansweredMessage(conn.name()));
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

bool X11Source::capture(const Rect& area, uint8_t* pixels, size_t stride) {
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
  if (!x11::captureRoot(*conn, area, pixels, stride)) {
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
  const bool managed = x11::hasWindowManager(*conn);
  const std::optional<x11::Placement> now =
      x11::placementOf(*conn, handle, managed);
  if (!now) return false;
  // The client's own size is what is left inside the frame and border; X
  // windows are at least 1 pixel each way.
  const int64_t sideX = int64_t{now->left} + now->right + 2 * now->border;
  const int64_t sideY = int64_t{now->top} + now->bottom + 2 * now->border;
  // The protocol carries a place as 16-bit signed and a size as 16-bit
  // unsigned numbers: values beyond them are held at their ends, not
  // wrapped round to the other side of the screen.
  const auto position = [](int32_t v) {
    return static_cast<int32_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
  };
  const auto size = [](int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, UINT16_MAX));
  };
  const int32_t left = position(bounds.left), top = position(bounds.top);
  const uint32_t clientWidth = size(bounds.width - sideX);
  const uint32_t clientHeight = size(bounds.height - sideY);
  // A window manager sizes the client as its hints allow; the server alone
  // takes the size as asked.
  const auto [allowedWidth, allowedHeight] =
      managed ? allowedClientSize(*conn, handle, clientWidth, clientHeight)
              : std::pair<uint32_t, uint32_t>{clientWidth, clientHeight};
  const Rect expected{left, top, static_cast<int32_t>(allowedWidth + sideX),
                      static_cast<int32_t>(allowedHeight + sideY)};
  // Some managers give a program's request the size it asked for, hints
  // or not.
  const Rect asked{left, top, static_cast<int32_t>(clientWidth + sideX),
                   static_cast<int32_t>(clientHeight + sideY)};
  xcb_connection_t* c = conn->xcb();
  // Without a manager the server applies it; under one that does not
  // take the EWMH message, it reaches the manager as a configure request.
  const auto configure = [&](int32_t x, int32_t y) {
    const uint32_t values[] = {static_cast<uint32_t>(x),
                               static_cast<uint32_t>(y), clientWidth,
                               clientHeight};
    xcb_discard_reply(
        c, xcb_configure_window_checked(
               c, handle,
               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                   XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
               values)
               .sequence);
    xcb_flush(c);
  };
  const bool byEwmh = managed && takesMoveResize(*conn);
  if (byEwmh) {
    // North-west gravity: x and y place the frame's outer corner.
    xcb_ewmh_request_moveresize_window(
        conn->ewmh(), conn->screenNumber(), handle, XCB_GRAVITY_NORTH_WEST,
        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
            XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y |
            XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
            XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
        static_cast<uint32_t>(left), static_cast<uint32_t>(top), clientWidth,
        clientHeight);
    xcb_flush(c);
  } else {
    configure(left, top);
  }
  // The window manager acts on its own time, and sizes the frame and the
  // client inside it by separate requests, so a placement counts only with
  // the frame's edges as they were (both windows done): wait until the
  // server shows the place asked for at the size the hints allow, or
  // another placement that has settled (the manager's own choice), or give
  // up after a bound (a manager that keeps the window where it was). Gives the
  // placement last seen; nullopt when the window has gone.
  const auto same = [](const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width &&
           a.height == b.height;
  };
  const auto sameEdges = [](const x11::Placement& a, const x11::Placement& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top &&
           a.bottom == b.bottom && a.border == b.border;
  };
  using Clock = std::chrono::steady_clock;
  const auto settle =
      [&](x11::Placement last,
          Clock::duration bound) -> std::optional<x11::Placement> {
    const auto deadline = Clock::now() + bound;
    auto lastChange = Clock::now();
    bool changed = false;
    for (;;) {
      const std::optional<x11::Placement> seen =
          x11::placementOf(*conn, handle, managed);
      if (!seen) return std::nullopt;
      const Rect& r = seen->outer;
      const bool whole = sameEdges(*seen, *now);
      if (whole && (same(r, expected) || same(r, asked))) return seen;
      const auto t = Clock::now();
      if (!same(r, last.outer) || !sameEdges(*seen, last)) {
        last = *seen;
        lastChange = t;
        changed = true;
      } else if (changed && whole && t - lastChange >= kSettled) {
        return seen;
      }
      if (t >= deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const std::optional<x11::Placement> placed = settle(*now, kMoveWait);
  if (!placed) return false;
  // Some managers that take configure requests (twm) read their x and y
  // as the place of the frame's inside, within its own border, and so put
  // the frame's outer corner that border up and left of the place asked.
  // The size is as asked and the offset the same each way, no wider than
  // the frame's edge: asked once more, that far right and down, the frame
  // lands where it was asked to.
  const int64_t dx = int64_t{left} - placed->outer.left;
  const int64_t dy = int64_t{top} - placed->outer.top;
  if (!byEwmh && now->reparented && dx == dy && dx > 0 &&
      dx <= std::min(now->left, now->top) &&
      placed->outer.width == asked.width &&
      placed->outer.height == asked.height) {
    configure(position(static_cast<int32_t>(left + dx)),
              position(static_cast<int32_t>(top + dy)));
    // A manager that takes its place as the answer (weston's, sway's) does
    // not move the frame again: the second wait is short.
    if (!settle(*placed, 2 * kSettled)) return false;
  }
  return true;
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
    setLastSourceFailure(*error);
    return std::make_unique<X11Source>(kept);
  }
  return nullptr;
}

}  // namespace desktop
