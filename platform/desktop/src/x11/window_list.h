// Reading top-level windows: many at once, in pipelined batches of
// requests, so a list of a thousand windows costs a few round trips. Past
// those, the time is the server's, request by request (Xvfb writes each
// reply on its own, and a property's value apart from its header), so each
// window is asked only what the caller reads.
//
// A window as the user sees it is two X windows under a reparenting window
// manager: the frame (a child of the root, holding the decorations) and the
// client inside it (the application's window, marked by WM_STATE). The
// client gives the handle, the names and the state; the frame gives the
// bounds. Where no manager reparents, the two are one window, and the
// bounds are its own plus the _NET_FRAME_EXTENTS a manager declares.
//
// Every property is read within the bytes the server sent: a client may
// set any value, of any length, on its windows.
#pragma once

#include <optional>
#include <vector>

#include "connection.h"
#include "desktop/scene.h"
#include "desktop/source.h"

namespace desktop {
namespace x11 {

// Whether a window manager that follows EWMH runs: the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself. (twm, say,
// manages windows without it.)
bool hasWindowManager(Connection& conn);

// The top-level windows, topmost first: the window manager's
// _NET_CLIENT_LIST_STACKING reversed (the root and repeated entries left
// out), or without one the root's mapped children, each with the client
// it holds; only `wanted` of their names read. Windows destroyed meanwhile
// are left out.
std::vector<Window> listWindows(Connection& conn,
                                const Source::WindowDetails& wanted);

// The window `id` as it stands now, in its frame; nullopt when it does not
// exist or is the root.
std::optional<Window> readWindow(Connection& conn, xcb_window_t id);

// Where a window stands and what surrounds it, for moving it.
struct Placement {
  Rect outer;  // as the user sees it: the frame, or the window and extents
  // What lies between the outer edges and the client's border: the
  // frame's decorations, or the declared frame extents.
  int64_t left = 0, right = 0, top = 0, bottom = 0;
  uint16_t border = 0;      // the client's border
  bool reparented = false;  // the outer rectangle is a frame window's
  Rect content;  // the client's own rectangle (within its border), on the root
};

// The window's placement (declared frame extents counted only when
// `managed` and the window is not reparented); nullopt when it does not
// exist or is the root.
std::optional<Placement> placementOf(Connection& conn, xcb_window_t id,
                                     bool managed);

}  // namespace x11
}  // namespace desktop
