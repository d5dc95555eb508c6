// The X11 source: a connection kept open (and opened again after the
// server goes away), over which every call is a few pipelined requests.
#include "desktop/x11_source.h"

#include <sys/shm.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "connection.h"
#include "screen_capture.h"
#include "window_list.h"

namespace desktop {
namespace {

using x11::Connection;
using x11::Reply;

// How long a move waits for the display to show the window's new place.
constexpr auto kMoveWait = std::chrono::milliseconds(200);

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
  xcb_generic_error_t* e = nullptr;
  const bool got = xcb_icccm_get_wm_normal_hints_reply(
      c, xcb_icccm_get_wm_normal_hints(c, id), &h, &e);
  std::free(e);
  if (!got) return {width, height};
  const bool hasMin = h.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE;
  const bool hasMax = h.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE;
  const bool hasBase = h.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE;
  const bool hasInc = h.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC;
  return {allowedSize(width, hasMin, h.min_width, hasMax, h.max_width, hasBase,
                      h.base_width, hasInc, h.width_inc),
          allowedSize(height, hasMin, h.min_height, hasMax, h.max_height,
                      hasBase, h.base_height, hasInc, h.height_inc)};
}

class X11Source : public Source {
 public:
  X11Source(std::string name, std::shared_ptr<Connection> conn)
      : name_(std::move(name)), conn_(std::move(conn)) {}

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

  const std::string name_;  // empty: DISPLAY
  std::mutex mutex_;
  std::shared_ptr<Connection> conn_;
  bool reportedLoss_ = false;
};

std::shared_ptr<Connection> X11Source::connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (conn_ && !conn_->broken()) {
    conn_->processEvents();
    return conn_;
  }
  if (conn_) {
    conn_.reset();
    if (!reportedLoss_) {
      std::fprintf(stderr, "ombrix: the X display closed the connection\n");
      reportedLoss_ = true;
    }
  }
  std::string error;
  conn_ = Connection::open(name_.empty() ? nullptr : name_.c_str(), &error);
  if (conn_) {
    reportedLoss_ = false;
    x11::prepareRootSurface(*conn_);
  }
  return conn_;
}

std::optional<Screen> X11Source::screen() {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return std::nullopt;
  const auto root = conn->geometry().size(*conn);
  if (!root) return std::nullopt;
  Screen s;
  s.bounds = {0, 0, root->width, root->height};
  const uint8_t depth = conn->format().depth;
  s.bitsPerPixel = depth > 16 ? 32 : 16;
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
  return conn && x11::captureRoot(*conn, area, pixels, stride);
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
  if (!conn) return false;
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
  xcb_connection_t* c = conn->xcb();
  if (managed) {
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
  } else {
    const uint32_t values[] = {static_cast<uint32_t>(left),
                               static_cast<uint32_t>(top), clientWidth,
                               clientHeight};
    xcb_discard_reply(
        c, xcb_configure_window_checked(
               c, handle,
               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                   XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
               values)
               .sequence);
  }
  xcb_flush(c);
  // The window manager acts on its own time: wait until the server shows
  // the place asked for at the size the hints allow, or give up after a
  // bound (it may keep the window elsewhere).
  const auto deadline = std::chrono::steady_clock::now() + kMoveWait;
  for (;;) {
    const std::optional<x11::Placement> seen =
        x11::placementOf(*conn, handle, managed);
    if (!seen) return false;
    const Rect& r = seen->outer;
    if (r.left == expected.left && r.top == expected.top &&
        r.width == expected.width && r.height == expected.height) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool X11Source::setOpacity(uint32_t handle, std::optional<uint8_t> alpha) {
  std::shared_ptr<Connection> conn = connection();
  if (!conn) return false;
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
  Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return !error && !conn->broken();
}

}  // namespace

std::unique_ptr<Source> openX11Source(const char* name, std::string* error) {
  std::shared_ptr<Connection> conn = Connection::open(name, error);
  if (!conn) return nullptr;
  x11::prepareRootSurface(*conn);
  return std::make_unique<X11Source>(name != nullptr ? name : "",
                                     std::move(conn));
}

}  // namespace desktop
