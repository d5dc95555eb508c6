// Reading top-level windows: many at once, in one pipelined batch of
// requests, so a list of a thousand windows costs a few round trips. Past
// those, the time is the server's, request by request (Xvfb writes each
// reply on its own, and a property's value apart from its header), so each
// window is asked only what the caller reads: its map state, geometry,
// origin on the root (none for a child of the root), _NET_WM_STATE, the
// frame extents under a window manager, and the names wanted.
#pragma once

#include <optional>
#include <vector>

#include "connection.h"
#include "desktop/scene.h"
#include "desktop/source.h"

namespace desktop {
namespace x11 {

// Whether a window manager runs: the root's _NET_SUPPORTING_WM_CHECK names
// a window that names itself.
bool hasWindowManager(Connection& conn);

// The top-level windows, topmost first: the window manager's
// _NET_CLIENT_LIST_STACKING reversed, or without one the root's mapped
// children, with only `wanted` of their names read. Windows destroyed
// meanwhile are left out.
std::vector<Window> listWindows(Connection& conn,
                                const Source::WindowDetails& wanted);

// The window `id` as it stands now, framed when a window manager runs;
// nullopt when it does not exist.
std::optional<Window> readWindow(Connection& conn, xcb_window_t id);

// Where a window stands and what surrounds it, for moving it.
struct Placement {
  Rect outer;                                         // as the user sees it
  uint32_t left = 0, right = 0, top = 0, bottom = 0;  // frame extents
  uint16_t border = 0;                                // the client's border
};

// The window's placement (its frame counted only when `framed`); nullopt
// when it does not exist.
std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool framed);

}  // namespace x11
}  // namespace desktop
