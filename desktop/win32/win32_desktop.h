// What the Windows backend reads from the system, in the seam's records:
// the monitors, the top-level windows and the screen's pixels.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "../backend.h"

namespace ombrix {
namespace win32 {

// UTF-16 to UTF-8.
std::string utf8(const wchar_t* text, int length);

// Every monitor, in EnumDisplayMonitors' order.
std::vector<Monitor> listMonitors();

// The top-level windows, topmost first.
std::vector<WindowInfo> listWindows(const WindowQuery& query);

// The top-level window `handle`, hidden or not.
std::optional<WindowInfo> findWindow(uint32_t handle);

// Reads `target` from the screen into *image.
bool captureScreen(const CaptureTarget& target, Image* image, Failure* failure);

}  // namespace win32
}  // namespace ombrix
