// Per-monitor DPI awareness around the backend's calls, and the monitor's
// DPI, through functions looked up at run time: Windows before 10 (1607)
// and 8.1 lack them, and there the calls run as the process is.
#pragma once

#include <windows.h>

namespace ombrix {
namespace win32 {

// The calling thread per-monitor DPI aware (v2, else v1) while the owner
// lives, so coordinates are the monitors' own pixels; the thread's previous
// awareness restored after.
class PerMonitorDpiScope {
 public:
  PerMonitorDpiScope();
  ~PerMonitorDpiScope();
  PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
  PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

 private:
  void* previous_ = nullptr;  // a DPI_AWARENESS_CONTEXT
};

// The monitor's effective DPI (96 is a scale of 1); 0 when the system
// cannot say (GetDpiForMonitor absent or failing).
UINT monitorDpi(HMONITOR monitor);

}  // namespace win32
}  // namespace ombrix
