// The Windows backend: Win32 and the desktop window manager, read in the
// calling thread (any thread: none of the calls needs a message loop).
#include "../backend.h"
#include "win32_desktop.h"

namespace ombrix {
namespace {

class Win32Backend : public Backend {
 public:
  Capabilities capabilities() override {
    Capabilities c;
    c.session = "windows";
    c.windows = "all";
    // SetWindowPos and layered windows, through ombrix/windows.
    c.move = c.opacity = true;
    // PrintWindow, also of covered windows.
    c.windowCapture = true;
    return c;
  }

  std::vector<Monitor> monitors() override { return win32::listMonitors(); }

  std::vector<WindowInfo> windows(const WindowQuery& query) override {
    return win32::listWindows(query);
  }

  std::optional<WindowInfo> window(uint32_t handle) override {
    return win32::findWindow(handle);
  }

  bool capture(const CaptureTarget& target, Image* image,
               Failure* failure) override {
    return win32::captureScreen(target, image, failure);
  }
};

}  // namespace

Backend& platformBackend() {
  static Backend* backend = new Win32Backend;
  return *backend;
}

}  // namespace ombrix
