// A live X11 display as a desktop source.
#pragma once

#include <memory>
#include <string>

#include "desktop/export.h"
#include "desktop/source.h"

namespace desktop {

// Opens the X display `name` (null: the one DISPLAY names) and returns it as
// a source, or returns null and sets *error to one line saying why. A
// server that accepts the connection but does not answer within the bound
// is a source all the same, whose calls fail until it answers; *error then
// says so, and the line is written to standard error.
//
// What the source reports: the root window as the virtual screen; the
// primary RandR monitor (else the first, else the root) as the primary
// monitor; the window manager's _NET_CLIENT_LIST_STACKING as the windows,
// topmost first (without one, the root's mapped children), each window's
// handle its client window id (the window with WM_STATE, below the frame
// of a reparenting manager) and its bounds the frame as the user sees it.
// Captures read the root through MIT-SHM into a segment kept between
// captures, or through plain GetImage where MIT-SHM cannot be used; on a
// Wayland session's X server (XWayland) they fail, naming Wayland. X
// errors (a window destroyed meanwhile) are results: that window is left
// out. Every reply is waited for within a bound: a server that does not
// answer fails the call, as does a connection that breaks, as a platform
// without a display would; a later call reconnects.
//
// `xwayland`, when not null, is set to whether the server is a Wayland
// session's X server once it has answered; left as it was otherwise.
DESKTOP_EXPORT std::unique_ptr<Source> openX11Source(const char* name,
                                                     std::string* error,
                                                     bool* xwayland = nullptr);

}  // namespace desktop
