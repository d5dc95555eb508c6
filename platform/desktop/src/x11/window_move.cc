#include "window_move.h"

#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "placement_wait.h"
#include "size_hints.h"
#include "window_list.h"

namespace desktop {
namespace x11 {
namespace {

// The client's WM_NORMAL_HINTS; nullopt when it has none.
std::optional<xcb_size_hints_t> sizeHintsOf(Connection& conn, xcb_window_t id) {
  xcb_size_hints_t h{};
  Reply<xcb_get_property_reply_t> reply =
      conn.replyTo<xcb_get_property_reply_t>(
          xcb_icccm_get_wm_normal_hints(conn.xcb(), id));
  if (!reply || !xcb_icccm_get_wm_size_hints_from_reply(&h, reply.get())) {
    return std::nullopt;
  }
  return h;
}

// The width and the height parts of the hints.
AxisHints widthHints(const xcb_size_hints_t& h) {
  return {(h.flags & XCB_ICCCM_SIZE_HINT_P_MIN_SIZE) != 0,
          (h.flags & XCB_ICCCM_SIZE_HINT_P_MAX_SIZE) != 0,
          (h.flags & XCB_ICCCM_SIZE_HINT_BASE_SIZE) != 0,
          (h.flags & XCB_ICCCM_SIZE_HINT_P_RESIZE_INC) != 0,
          h.min_width,
          h.max_width,
          h.base_width,
          h.width_inc};
}

AxisHints heightHints(const xcb_size_hints_t& h) {
  AxisHints a = widthHints(h);
  a.min = h.min_height;
  a.max = h.max_height;
  a.base = h.base_height;
  a.inc = h.height_inc;
  return a;
}

// The largest client size along an axis: the screen's (a client asked for
// far more makes pixmaps the server cannot allocate, and dies of it), or
// the hints' maximum or minimum where the window asks for more.
int64_t largestSize(int64_t screen, const std::optional<AxisHints>& a) {
  int64_t largest = screen;
  if (a && a->hasMax && a->max > 0)
    largest = std::max<int64_t>(largest, a->max);
  if (a && a->hasMin) largest = std::max<int64_t>(largest, a->min);
  return largest;
}

// The protocol carries a place as 16-bit signed and a size as 16-bit
// unsigned numbers: values beyond them are held at their ends, not wrapped
// round to the other side of the screen.
int32_t protocolPosition(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}
uint32_t protocolSize(int64_t v) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, UINT16_MAX));
}

// What one move asks for and waits for.
struct MoveTarget {
  int32_t left, top;                   // the frame's outer corner
  uint32_t clientWidth, clientHeight;  // the client's size requested
  PlacementGoal goal;
};

MoveTarget targetOf(Connection& conn, const Placement& now, const Rect& bounds,
                    const std::optional<xcb_size_hints_t>& hints,
                    bool managed) {
  // The client's own size is what is left inside the frame and border; X
  // windows are at least 1 pixel each way.
  const int64_t sideX = now.left + now.right + 2 * int64_t{now.border};
  const int64_t sideY = now.top + now.bottom + 2 * int64_t{now.border};
  std::optional<AxisHints> wide, high;
  if (hints) {
    wide = widthHints(*hints);
    high = heightHints(*hints);
  }
  int64_t width = int64_t{bounds.width} - sideX;
  int64_t height = int64_t{bounds.height} - sideY;
  if (const auto root = conn.geometry().size(conn)) {
    width = std::min(width, largestSize(root->width, wide));
    height = std::min(height, largestSize(root->height, high));
  }
  MoveTarget t;
  t.left = protocolPosition(bounds.left);
  t.top = protocolPosition(bounds.top);
  t.clientWidth = protocolSize(width);
  t.clientHeight = protocolSize(height);
  // A window manager sizes the client as its hints allow; the server alone
  // takes the size as asked.
  const uint32_t allowedWidth =
      managed && wide ? allowedSize(t.clientWidth, *wide) : t.clientWidth;
  const uint32_t allowedHeight =
      managed && high ? allowedSize(t.clientHeight, *high) : t.clientHeight;
  t.goal.before = now;
  t.goal.allowed = {t.left, t.top, static_cast<int32_t>(allowedWidth + sideX),
                    static_cast<int32_t>(allowedHeight + sideY)};
  t.goal.asked = {t.left, t.top, static_cast<int32_t>(t.clientWidth + sideX),
                  static_cast<int32_t>(t.clientHeight + sideY)};
  return t;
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

// Asks for the frame's outer corner at `left`, `top` and the client at
// `width` by `height`: by the EWMH message (north-west gravity: x and y
// place the frame's outer corner), or by a configure request, which the
// server applies where no manager runs and which reaches the manager as a
// request otherwise.
void requestPlacement(Connection& conn, xcb_window_t id, bool byEwmh,
                      int32_t left, int32_t top, uint32_t width,
                      uint32_t height) {
  xcb_connection_t* c = conn.xcb();
  if (byEwmh) {
    xcb_ewmh_request_moveresize_window(
        conn.ewmh(), conn.screenNumber(), id, XCB_GRAVITY_NORTH_WEST,
        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
            XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y |
            XCB_EWMH_MOVERESIZE_WINDOW_WIDTH |
            XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT),
        static_cast<uint32_t>(left), static_cast<uint32_t>(top), width, height);
  } else {
    const uint32_t values[] = {static_cast<uint32_t>(left),
                               static_cast<uint32_t>(top), width, height};
    xcb_discard_reply(
        c, xcb_configure_window_checked(
               c, id,
               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                   XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
               values)
               .sequence);
  }
  xcb_flush(c);
}

// How far up and left of the place asked a reparenting manager put the
// frame when it read the request's x and y as the place of something
// inside it: twm as the frame's inside, within its own border; i3 as the
// client's, below its title bar. The size is as asked and the offset no
// larger than the frame's edges; asked again that far right and down, the
// frame lands where it was asked to. Nullopt when the frame is elsewhere.
std::optional<std::pair<int64_t, int64_t>> insideOffset(
    const MoveTarget& t, const Placement& placed) {
  const Placement& before = t.goal.before;
  const int64_t dx = int64_t{t.left} - placed.outer.left;
  const int64_t dy = int64_t{t.top} - placed.outer.top;
  const bool sizedAsAsked = (placed.outer.width == t.goal.asked.width &&
                             placed.outer.height == t.goal.asked.height) ||
                            (placed.outer.width == t.goal.allowed.width &&
                             placed.outer.height == t.goal.allowed.height);
  if (!before.reparented || !sizedAsAsked || dx < 0 || dy < 0 ||
      (dx == 0 && dy == 0) || dx > before.left || dy > before.top) {
    return std::nullopt;
  }
  return std::make_pair(dx, dy);
}

}  // namespace

bool moveWindow(Connection& conn, xcb_window_t id, const Rect& bounds) {
  const bool managed = hasWindowManager(conn);
  const std::optional<Placement> now = placementOf(conn, id, managed);
  if (!now) return false;
  const MoveTarget t =
      targetOf(conn, *now, bounds, sizeHintsOf(conn, id), managed);
  const bool byEwmh = managed && takesMoveResize(conn);
  requestPlacement(conn, id, byEwmh, t.left, t.top, t.clientWidth,
                   t.clientHeight);
  const std::optional<Placement> placed =
      awaitPlacement(conn, id, managed, t.goal, *now, kMoveWait);
  if (!placed) return false;
  if (const auto offset = insideOffset(t, *placed)) {
    requestPlacement(conn, id, byEwmh, protocolPosition(t.left + offset->first),
                     protocolPosition(t.top + offset->second), t.clientWidth,
                     t.clientHeight);
    // A manager that takes its place as the answer (weston's, sway's) does
    // not move the frame again: the second wait is short.
    if (!awaitPlacement(conn, id, managed, t.goal, *placed, 2 * kSettled)) {
      return false;
    }
  }
  return true;
}

}  // namespace x11
}  // namespace desktop
