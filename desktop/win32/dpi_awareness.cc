/*
 * Switches the calling thread to per-monitor DPI awareness for the life of a scope object, and
 * reads a monitor's DPI. Both system functions are looked up at run time and kept in function
 * statics, so each lookup runs once, even when it finds nothing. Without them the scope changes
 * nothing and the DPI is 0.
 */
#include "dpi_awareness.h"

namespace ombrix {
namespace win32 {
namespace {

using SetThreadDpiAwarenessContextFn = void*(WINAPI*)(void*);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
void* const kPerMonitorAwareV2 = reinterpret_cast<void*>(-4);
void* const kPerMonitorAware = reinterpret_cast<void*>(-3);
// MDT_EFFECTIVE_DPI.
constexpr int kEffectiveDpi = 0;

// A library loaded here is not freed, so the returned pointer stays valid.
template <typename Fn>
Fn lookUp(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

SetThreadDpiAwarenessContextFn setThreadDpiAwarenessContext() {
  static const SetThreadDpiAwarenessContextFn fn =
      lookUp<SetThreadDpiAwarenessContextFn>(L"user32.dll",
                                             "SetThreadDpiAwarenessContext");
  return fn;
}

}  // namespace

PerMonitorDpiScope::PerMonitorDpiScope() {
  SetThreadDpiAwarenessContextFn set = setThreadDpiAwarenessContext();
  if (set == nullptr) return;
  previous_ = set(kPerMonitorAwareV2);
  // Null means the context was refused and the thread left as it was, so v1 is tried next.
  if (previous_ == nullptr) previous_ = set(kPerMonitorAware);
}

PerMonitorDpiScope::~PerMonitorDpiScope() {
  if (previous_ != nullptr) setThreadDpiAwarenessContext()(previous_);
}

UINT monitorDpi(HMONITOR monitor) {
  // shcore.dll is loaded once and kept: the function is called on every
  // monitor listing.
  static const GetDpiForMonitorFn getDpi =
      lookUp<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (getDpi == nullptr) return 0;
  UINT x = 0, y = 0;
  if (FAILED(getDpi(monitor, kEffectiveDpi, &x, &y))) return 0;
  return x;
}

}  // namespace win32
}  // namespace ombrix
