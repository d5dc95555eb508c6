// A live X11 display as a desktop source.
#pragma once

#include <memory>
#include <string>

#include "desktop/source.h"

namespace desktop {

// Opens the X display `name` (null: the one DISPLAY names) and returns it as
// a source, or returns null and sets *error to one line saying why.
//
// What the source reports: the root window as the virtual screen; the
// primary RandR monitor (else the first, else the root) as the primary
// monitor; the window manager's _NET_CLIENT_LIST_STACKING as the windows,
// topmost first (without a window manager, the root's mapped children),
// each window's handle its client window id and its bounds the frame as the
// user sees it. Captures read the root through MIT-SHM into a segment kept
// between captures, or through plain GetImage where MIT-SHM cannot be used.
// X errors (a window destroyed meanwhile) are results: that window is left
// out. A connection that breaks fails calls as a platform without a display
// would; a later call reconnects.
std::unique_ptr<Source> openX11Source(const char* name, std::string* error);

}  // namespace desktop
