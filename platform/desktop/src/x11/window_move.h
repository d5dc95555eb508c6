// Moving and sizing a top-level window: the request (_NET_MOVERESIZE_WINDOW
// to a manager that takes it, else a configure request, which the server
// applies itself where no manager runs), then a wait for the display to
// show its outcome.
#pragma once

#include "connection.h"
#include "desktop/scene.h"

namespace desktop {
namespace x11 {

// Places the window `id` (a client window) so that its whole rectangle,
// frame included, is `bounds`, and waits (bounded) for the server to show
// where the window manager put it. The client's size is held within the
// screen's, as Windows holds a window within its maximum tracking size,
// unless the window's WM_NORMAL_HINTS allow it more; places and sizes are
// then held within the protocol's 16 bits. False when the window is gone.
bool moveWindow(Connection& conn, xcb_window_t id, const Rect& bounds);

}  // namespace x11
}  // namespace desktop
