// The per-window state the stand-in's user32 keeps (extended styles, layered
// opacity, the walk under way).
#pragma once

namespace win32 {

// Forgets it all, as when a desktop is replaced; for a test's scene.
void forgetWindowState();

}  // namespace win32
