#include "desktop/scene.h"

namespace desktop {

// Two monitors: a 1280x1024 one to the left of the 1920x1080 primary, so the
// virtual screen starts at a negative x. A few windows of each kind the
// platform shows: ordinary, disabled, hidden, off the primary monitor.
Scene builtinScene() {
  Scene s;
  s.screen = {-1280, 0, 3200, 1080};
  s.background = {16, 32, 48};
  s.desktopLeft = 0;
  s.desktopTop = 0;
  s.desktopRight = 1920;
  s.desktopBottom = 1080;
  auto monitor = [&](const char* name, Rect bounds, bool primary) {
    Monitor m;
    m.name = name;
    m.bounds = bounds;
    m.workArea =
        Rect{bounds.left, bounds.top, bounds.width, bounds.height - 40};
    m.pixelWidth = bounds.width;
    m.pixelHeight = bounds.height;
    m.refreshRate = 60;
    m.primary = primary;
    s.monitors.push_back(m);
  };
  monitor("Main", {0, 0, 1920, 1080}, true);
  monitor("Left", {-1280, 0, 1280, 1024}, false);

  auto add = [&](uint32_t handle, const char* className, const char* owner,
                 const char* title, Rect bounds, Color color) -> Window& {
    Window w;
    w.handle = handle;
    w.className = className;
    w.owner = owner;
    w.title = title;
    w.bounds = bounds;
    w.color = color;
    s.windows.push_back(w);
    return s.windows.back();
  };
  add(0x10010, "Notepad", "Notepad", "notes.txt - Notepad", {100, 80, 640, 480},
      {200, 30, 30});
  add(0x10012, "CabinetWClass", "Finder", "Documents", {600, 300, 900, 600},
      {30, 160, 60});
  add(0x10014, "Chrome_WidgetWin_1", "Chromium", "New Tab",
      {-1100, 100, 1000, 700}, {40, 90, 220});
  add(0x10016, "tooltips_class32", "Dock", "Dock", {0, 1040, 1920, 40},
      {90, 90, 90});
  add(0x10018, "#32770", "Installer", "Setup", {700, 400, 400, 200},
      {230, 230, 230})
      .enabled = false;
  add(0x1001a, "MSCTFIME UI", "Backstop Menubar", "Backstop Menubar",
      {0, 0, 1920, 24}, {0, 0, 0})
      .visible = false;
  return s;
}

}  // namespace desktop
