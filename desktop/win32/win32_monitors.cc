// The monitors, by EnumDisplayMonitors, GetMonitorInfoW and
// EnumDisplaySettingsW, with the DPI of each from GetDpiForMonitor.
#include <cmath>

#include "dpi_awareness.h"
#include "win32_desktop.h"

namespace ombrix {
namespace win32 {

std::string utf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  // The first call only measures the bytes needed, the second fills them. Since the length is
  // given, no terminator is counted or written: one unit holding U+00E9 gives a string of 2 bytes.
  // A failed measurement gives an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr,
                      nullptr);
  return out;
}

namespace {

// Called by EnumDisplayMonitors once for each monitor, with `data` the address of listMonitors'
// vector. It returns TRUE even for a monitor it cannot read, since FALSE would end the enumeration
// and lose those after it.
BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  Monitor m;
  m.id = utf8(info.szDevice, lstrlenW(info.szDevice));
  m.bounds = fromRect(info.rcMonitor);
  m.workArea = fromRect(info.rcWork);
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  // These stand unless the current display mode can be read below.
  m.pixelWidth = m.bounds.width;
  m.pixelHeight = m.bounds.height;
  // The adapter's name for the monitor attached to this output.
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  m.name = EnumDisplayDevicesW(info.szDevice, 0, &device, 0)
               ? utf8(device.DeviceString, lstrlenW(device.DeviceString))
               : m.id;
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    m.pixelWidth = static_cast<int32_t>(mode.dmPelsWidth);
    m.pixelHeight = static_cast<int32_t>(mode.dmPelsHeight);
    if (mode.dmFields & DM_DISPLAYORIENTATION) {
      // The orientation counts quarter turns, so 3 becomes 270 degrees.
      m.rotation = static_cast<int>(mode.dmDisplayOrientation) * 90;
    }
    // 0 and 1 stand for the hardware's default rate, which it does not say.
    if ((mode.dmFields & DM_DISPLAYFREQUENCY) && mode.dmDisplayFrequency > 1) {
      m.refreshRate = mode.dmDisplayFrequency;
    }
  }
  // 96 DPI is scale 1, so 144 gives 1.5. Without a DPI, the mode's pixels are divided by the
  // bounds: 3840 over 2560 is also 1.5.
  const UINT dpi = monitorDpi(handle);
  if (dpi != 0) {
    m.scale = dpi / 96.0;
  } else if (m.bounds.width > 0) {
    m.scale = static_cast<double>(m.pixelWidth) / m.bounds.width;
  }
  out->push_back(std::move(m));
  return TRUE;
}

}  // namespace

std::vector<Monitor> listMonitors() {
  PerMonitorDpiScope aware;
  std::vector<Monitor> out;
  // The callbacks run before this call returns, so the pointer to the local vector stays valid
  // throughout.
  EnumDisplayMonitors(nullptr, nullptr, addMonitor,
                      reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace win32
}  // namespace ombrix
