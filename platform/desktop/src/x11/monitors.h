// The monitors of an X display: RandR 1.5's monitors with their names and
// primary, the refresh and rotation of the CRTC that shows each, the work
// area the window manager sets (_NET_WORKAREA) and the scale Xft.dpi asks
// for.
#pragma once

#include <vector>

#include "connection.h"
#include "desktop/scene.h"

namespace desktop {
namespace x11 {

// The display's monitors in RandR's order; without RandR monitors, the
// root as one primary monitor named "screen". Bounds are root coordinates
// (X pixels), so pixelWidth and pixelHeight are their size; `scale` is
// Xft.dpi / 96 where the resource database sets it, else 1; `workArea`
// the manager's _NET_WORKAREA for the current desktop within the monitor,
// null without one; `refreshRate` and `rotation` those of the CRTC of the
// monitor's first output, null and 0 for a monitor with none (one made by
// xrandr --setmonitor). Empty when the server does not answer. Three
// round trips, every request of each sent at once.
std::vector<Monitor> readMonitors(Connection& conn);

}  // namespace x11
}  // namespace desktop
