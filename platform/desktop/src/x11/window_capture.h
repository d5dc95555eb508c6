// Reading one window's own pixels, covered or not, through the Composite
// extension: the top-level windows are redirected (automatically: the
// server still draws the screen), so each keeps its contents in a pixmap
// of its own, which NameWindowPixmap names and GetImage reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection.h"
#include "desktop/source.h"

namespace desktop {
namespace x11 {

// Whether the server offers Composite 0.2 or later (NameWindowPixmap).
bool hasComposite(Connection& conn);

// Copies the frame holding the client `client` (the root's child it is in)
// into `pixels` as Source::captureWindow describes; `bounds` the window's
// outer rectangle as readWindow gave it. A window not shown (minimized,
// unmapped) is kUnsupported: an unmapped window keeps no contents.
Source::WindowFrame captureFrame(Connection& conn, xcb_window_t client,
                                 const Rect& bounds, uint8_t* pixels,
                                 size_t stride);

}  // namespace x11
}  // namespace desktop
