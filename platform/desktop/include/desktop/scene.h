// The desktop a stand-in platform shows: the virtual screen, the desktop
// window's rectangle, the top-level windows in Z-order and the faults the
// stand-in is asked to inject. Plain data; `SceneSource` guards it for
// threads. `Window` is also the record every source gives of a window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/export.h"

namespace desktop {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color& o) const {
    return r == o.r && g == o.g && b == o.b;
  }
};

// A rectangle in screen coordinates; left and top may be negative.
struct Rect {
  int32_t left = 0, top = 0, width = 0, height = 0;
  int64_t right() const { return int64_t{left} + width; }
  int64_t bottom() const { return int64_t{top} + height; }
  bool empty() const { return width <= 0 || height <= 0; }
};

// Extended-style bits the model gives meaning to.
constexpr uint32_t kExStyleLayered = 0x80000;  // WS_EX_LAYERED
constexpr uint32_t kExStyleToolWindow = 0x80;  // WS_EX_TOOLWINDOW

// macOS: a window's bounds in the window server's points, which need not be
// whole. A component left out is missing from the window's bounds.
struct PointBounds {
  std::optional<double> x, y, width, height;
};

// A window's workspace when it is shown on every one.
constexpr uint32_t kAllWorkspaces = 0xFFFFFFFF;

struct Window {
  uint32_t handle = 0;    // the 32 bits of the window handle, never 0
  std::string className;  // UTF-8
  std::optional<std::string> title;      // macOS window name
  std::optional<std::string> owner;      // macOS owning application
  std::optional<int64_t> ownerPid;       // macOS: the owning process's id
  std::optional<std::string> ownerPath;  // macOS: its executable's path
  // macOS: the identifier of the application's bundle (com.apple.Notes);
  // nullopt for a process that has none.
  std::optional<std::string> ownerBundleId;
  // The window manager's state of the window; nullopt where it cannot say.
  std::optional<bool> minimized, maximized, fullscreen, focused;
  // The workspace it is on (kAllWorkspaces: every one) and whether that is
  // the one shown; nullopt where the desktop has no workspaces.
  std::optional<uint32_t> workspace;
  std::optional<bool> onCurrentWorkspace;
  // The application's own rectangle, without the frame, in screen
  // coordinates; nullopt where unknown.
  std::optional<Rect> contentBounds;
  Rect bounds;  // the whole window, frame included
  bool enabled = true;
  bool visible = true;
  // Windows: the extended style the window starts with; the stand-in keeps
  // what SetWindowLongA makes of it.
  uint32_t exStyle = 0;
  Color color{255, 255, 255};               // scenes: the window's fill
  std::optional<int32_t> sharingState = 1;  // nullopt: the window has none
  // The constant opacity the screen shows the window with; nullopt: none
  // (opaque).
  std::optional<uint8_t> opacity;
  // macOS: the bounds the window list reports, when they differ from
  // `bounds` (fractional or incomplete).
  std::optional<PointBounds> pointBounds;
  // In a snapshot: the window was destroyed while the snapshot was made;
  // its handle is known, its rectangle and names are not to be read.
  bool gone = false;
};

// A monitor as every source gives it: its place in screen coordinates (the
// units window rectangles are in), and what the display says of it.
struct Monitor {
  std::string name;  // the monitor's own name, unique on its desktop
  Rect bounds;       // in screen coordinates
  std::optional<Rect> workArea;  // without panels and docks; nullopt: unknown
  double scale = 1;              // device pixels per screen unit
  int32_t pixelWidth = 0, pixelHeight = 0;  // its size in device pixels
  int rotation = 0;                   // degrees clockwise: 0, 90, 180 or 270
  std::optional<double> refreshRate;  // in Hz; nullopt: unknown
  bool primary = false;
};

// Platform calls the stand-in makes fail or slow down, and windows that
// vanish while a walk is under way. Calls are named as the platform names
// them ("GetDC", "BitBlt", ...).
struct Faults {
  std::set<std::string> failing;
  std::map<std::string, uint32_t> delayMs;
  std::set<uint32_t> vanishing;  // window handles

  bool fails(const std::string& call) const { return failing.count(call) != 0; }
  // The delay configured for `call`, 0 if none.
  uint32_t delayFor(const std::string& call) const {
    auto it = delayMs.find(call);
    return it == delayMs.end() ? 0 : it->second;
  }
};

struct Scene {
  Rect screen;            // the virtual screen
  int bitsPerPixel = 32;  // 16, 24 or 32
  Color background;
  // The desktop window's rectangle as left, top, right, bottom.
  int32_t desktopLeft = 0, desktopTop = 0, desktopRight = 0, desktopBottom = 0;
  std::vector<Window> windows;  // topmost first
  // Version 2: the monitors as given; empty in version 1, whose one monitor
  // is the desktop window's rectangle.
  std::vector<Monitor> monitors;
  Faults faults;
};

// Parses a scene file of version 1 or 2. On failure returns nullopt and sets
// *error to a message naming `source` and the offending field.
DESKTOP_EXPORT std::optional<Scene> parseScene(const std::string& text,
                                               const std::string& source,
                                               std::string* error);

// The small fixed demo desktop used when no scene file is named.
DESKTOP_EXPORT Scene builtinScene();

}  // namespace desktop
