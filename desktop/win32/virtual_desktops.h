// Which windows the current virtual desktop shows, from the shell's
// virtual desktop manager (IVirtualDesktopManager, Windows 10 and later),
// where the system registers it.
#pragma once

#include <windows.h>

#include <shobjidl.h>
#include <optional>

#include "win32_handles.h"

namespace ombrix {
namespace win32 {

// One manager for one walk of the windows: COM initialised on the calling
// thread for the owner's life where it was not already, the manager made
// once and released before COM is left.
class VirtualDesktops {
 public:
  VirtualDesktops();
  VirtualDesktops(const VirtualDesktops&) = delete;
  VirtualDesktops& operator=(const VirtualDesktops&) = delete;

  // Whether the current virtual desktop shows `window`; nullopt where the
  // system has no manager or it cannot say for this window.
  std::optional<bool> showsOnCurrent(HWND window) const;

 private:
  ComApartment apartment_;  // first made, last gone: outlives the manager
  ComPtr<IVirtualDesktopManager> manager_;
};

}  // namespace win32
}  // namespace ombrix
