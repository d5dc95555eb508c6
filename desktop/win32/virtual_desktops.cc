#include "virtual_desktops.h"

namespace ombrix {
namespace win32 {

VirtualDesktops::VirtualDesktops() {
  if (!apartment_.usable()) return;
  // Absent before Windows 10 (and under Wine): REGDB_E_CLASSNOTREG, and
  // every window's answer is then unknown.
  if (FAILED(CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL,
                              IID_IVirtualDesktopManager,
                              reinterpret_cast<void**>(manager_.put())))) {
    manager_.reset();
  }
}

std::optional<bool> VirtualDesktops::showsOnCurrent(HWND window) const {
  if (manager_.get() == nullptr) return std::nullopt;
  BOOL shown = FALSE;
  // Fails for windows the shell does not place on a desktop.
  if (FAILED(manager_->IsWindowOnCurrentVirtualDesktop(window, &shown))) {
    return std::nullopt;
  }
  return shown != FALSE;
}

}  // namespace win32
}  // namespace ombrix
