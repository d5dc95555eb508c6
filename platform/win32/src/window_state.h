// The per-window state the stand-in's user32 keeps (extended styles, layered
// opacity, the walk under way).
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/scene.h"

namespace desktop {
class Source;
}

namespace win32 {

// Forgets it all, as when a desktop is replaced; for a test's scene.
void forgetWindowState();

// Shows `source` (which must outlive its showing; null: the process's own
// desktop again) in place of the current desktop, with the window state
// forgotten. For a test's scene.
void replaceDesktop(desktop::Source* source);

// What the current desktop's window that `handle` names (low 32 bits)
// shows and keeps: its rectangle as the desktop shows it, its extended
// style, and the last SetLayeredWindowAttributes alpha and MoveWindow
// repaint flag. Nullopt for no such window. For the test view.
struct WindowRecord {
  desktop::Rect bounds;
  uint32_t exStyle = 0;
  std::optional<uint8_t> layeredAlpha;
  std::optional<int32_t> lastMoveRepaint;
};
std::optional<WindowRecord> windowRecord(uint32_t handle);

// Sets a window's extended style as SetWindowLongA(GWL_EXSTYLE) does, but
// past the scene's faults; false when no window has that handle. For the
// test view.
bool replaceExStyle(uint32_t handle, uint32_t exStyle);

}  // namespace win32
