// A Wayland session as a desktop source.
#pragma once

#include <memory>
#include <string>

#include "desktop/export.h"
#include "desktop/source.h"

namespace desktop {

// Connects to the Wayland display `name` (null: the one WAYLAND_DISPLAY
// names) and returns it as a source, or returns null and sets *error to one
// line saying why. Only a session whose screen can be read is a source:
// one whose compositor offers wlr-screencopy, or whose session bus has the
// ScreenCast portal.
//
// What the source reports: the bounding rectangle of the outputs' logical
// places (xdg-output) as the virtual screen; the output at 0,0 (else the
// first announced) as the primary monitor. Captures go through screencopy
// into one shared-memory buffer per output kept between captures; without
// it, through the ScreenCast portal's PipeWire stream, opened on the first
// capture (the compositor may ask the user once). Wayland shows no client
// another's windows: the windows, moves and opacity are those of the
// session's X clients, through the X display DISPLAY names (XWayland),
// when there is one. A compositor that goes away or stops answering fails
// calls as a platform without a display would; a later call connects
// again.
DESKTOP_EXPORT std::unique_ptr<Source> openWaylandSource(const char* name,
                                                         std::string* error);

}  // namespace desktop
