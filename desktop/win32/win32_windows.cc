// The top-level windows, by EnumWindows (topmost first), with what Win32
// and the desktop window manager say of each.
#include <dwmapi.h>

#include "dpi_awareness.h"
#include "virtual_desktops.h"
#include "win32_desktop.h"
#include "win32_handles.h"

namespace ombrix {
namespace win32 {
namespace {

std::optional<std::string> windowText(HWND hwnd) {
  // A length of 0 means either an empty title or a failure, and only the last error tells them
  // apart. It is cleared first so that an older error is not taken for this call's.
  SetLastError(ERROR_SUCCESS);
  const int length = GetWindowTextLengthW(hwnd);
  if (length == 0) {
    if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return std::string();
  }
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The title can change between the two calls, so the count actually read sets the length of the
  // result, not the one measured before.
  const int read = GetWindowTextW(hwnd, &text[0], length + 1);
  return utf8(text.data(), read);
}

std::optional<std::string> className(HWND hwnd) {
  wchar_t name[256];
  const int length = GetClassNameW(hwnd, name, 256);
  if (length == 0) return std::nullopt;
  return utf8(name, length);
}

std::optional<std::string> processPath(DWORD pid) {
  // A process that cannot be opened costs the window only its path and name: describe lists both
  // as missing and keeps the rest.
  UniqueHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // `size` goes in as the buffer's capacity and comes back as the path's length without its
    // terminator, so it is set anew for each attempt. The buffers tried hold 260, 520, 1040 and
    // 2080 units; any error but a short buffer ends the search at once.
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process.get(), 0, &path[0], &size)) {
      return utf8(path.data(), static_cast<int>(size));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    path.resize(path.size() * 2);
  }
  return std::nullopt;
}

// The file's name without its folder and its ".exe".
std::string appNameOf(const std::string& path) {
  // "C:\Tools\Editor.EXE" gives "Editor", while "notes.v2" stays whole. Only the copied extension
  // is lowered for the comparison, so the name keeps its case, and a file called just ".exe" keeps
  // its name because its dot comes first.
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string ext = name.substr(dot);
    for (char& c : ext)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ext == ".exe") name.resize(dot);
  }
  return name;
}

bool cloaked(HWND hwnd) {
  DWORD value = 0;
  // Any nonzero value is a reason for cloaking. When the attribute cannot be read, the window
  // counts as not cloaked.
  return SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_CLOAKED, &value,
                                         sizeof value)) &&
         value != 0;
}

std::optional<Rect> clientBounds(HWND hwnd) {
  RECT r{};
  POINT origin{0, 0};
  // GetClientRect measures from the client area's own corner, so it gives only the size;
  // ClientToScreen supplies the position on the screen.
  if (!GetClientRect(hwnd, &r) || !ClientToScreen(hwnd, &origin)) {
    return std::nullopt;
  }
  return Rect{origin.x, origin.y, r.right - r.left, r.bottom - r.top};
}

// Null when the window is gone or cannot be read whole.
std::optional<WindowInfo> describe(HWND hwnd, int32_t z,
                                   const VirtualDesktops& desktops) {
  WindowInfo o;
  // Keeps the low 32 bits of the handle, from which toHwnd makes the full one again.
  o.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
  const std::optional<Rect> bounds = visibleBounds(hwnd);
  if (!bounds) return std::nullopt;
  o.bounds = *bounds;
  o.z = z;
  // A cloaked window still has its visible style although nothing of it is on the screen, so both
  // are asked.
  o.visible = IsWindowVisible(hwnd) && !cloaked(hwnd);
  o.title = windowText(hwnd);
  if (!o.title) o.missing.push_back("title");
  o.className = className(hwnd);
  if (!o.className) return std::nullopt;  // only a gone window has none
  DWORD pid = 0;
  if (GetWindowThreadProcessId(hwnd, &pid) == 0) return std::nullopt;
  o.appPid = pid;
  o.appPath = processPath(pid);
  if (o.appPath) {
    o.appName = appNameOf(*o.appPath);
  } else {
    o.missing.insert(o.missing.end(), {"app.name", "app.path"});
  }
  o.contentBounds = clientBounds(hwnd);
  if (!o.contentBounds) o.missing.push_back("contentBounds");
  o.minimized = IsIconic(hwnd) != FALSE;
  o.maximized = IsZoomed(hwnd) != FALSE;
  o.focused = GetForegroundWindow() == hwnd;
  // A window that meets no monitor gets null here rather than the nearest one; its monitorId then
  // stays unset and it is not fullscreen.
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) {
    o.monitorId = utf8(info.szDevice, lstrlenW(info.szDevice));
    const RECT& m = info.rcMonitor;
    // Covering its whole monitor, frame and all, without being maximized.
    o.fullscreen = !*o.maximized && !*o.minimized && o.bounds.x <= m.left &&
                   o.bounds.y <= m.top &&
                   o.bounds.x + o.bounds.width >= m.right &&
                   o.bounds.y + o.bounds.height >= m.bottom;
  } else {
    o.fullscreen = false;
  }
  o.onCurrentWorkspace = desktops.showsOnCurrent(hwnd);
  if (!o.onCurrentWorkspace) o.missing.push_back("onCurrentWorkspace");
  return o;
}

// Gathers handles only; they are described after the walk. A window destroyed in between is
// dropped when describe finds it gone.
BOOL CALLBACK collect(HWND hwnd, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> topLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

}  // namespace

// For example, 0xFFFF8001 becomes 0xFFFFFFFFFFFF8001 in a 64-bit process, and 0x00010422 keeps its
// value.
HWND toHwnd(uint32_t handle) {
  // Window handles keep their meaning in 32 bits on 64-bit Windows, which
  // sign-extends them.
  return reinterpret_cast<HWND>(
      static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

// The frame the window manager draws, without the invisible resize borders
// GetWindowRect counts.
std::optional<Rect> visibleBounds(HWND hwnd) {
  RECT r{};
  // These bounds are not adjusted for DPI, while GetWindowRect's follow the thread's DPI
  // awareness. The callers enter a PerMonitorDpiScope first, so that either source can be compared
  // with the monitors' bounds.
  if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r,
                                      sizeof r))) {
    return fromRect(r);
  }
  if (GetWindowRect(hwnd, &r)) return fromRect(r);
  return std::nullopt;
}

std::vector<WindowInfo> listWindows(const WindowQuery& query) {
  PerMonitorDpiScope aware;
  std::vector<WindowInfo> out;
  const VirtualDesktops desktops;
  const std::vector<HWND> all = topLevelWindows();
  for (size_t i = 0; i < all.size(); ++i) {
    // `z` is the place among all top-level windows, counted before any filter, so the list can
    // have gaps: with the second window left out, the values run 0, 2, 3.
    std::optional<WindowInfo> w =
        describe(all[i], static_cast<int32_t>(i), desktops);
    if (!w) continue;
    // True only for a known false: a window whose desktop could not be told compares unequal and
    // is treated as being on the current one.
    const bool elsewhere = w->onCurrentWorkspace == false;
    if (elsewhere && !query.allWorkspaces) continue;
    // The shell cloaks the windows of the other virtual desktops: those are
    // hidden only when they are not shown there either.
    const bool shown =
        elsewhere ? IsWindowVisible(all[i]) != FALSE : w->visible;
    if (!shown && !query.includeHidden) continue;
    out.push_back(std::move(*w));
  }
  return out;
}

std::optional<WindowInfo> findWindow(uint32_t handle) {
  PerMonitorDpiScope aware;
  const HWND wanted = toHwnd(handle);
  // The walk gives the same `z` as listWindows and limits the answer to top-level windows: a child
  // window's handle is not found. No filter applies here.
  const std::vector<HWND> all = topLevelWindows();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == wanted) {
      return describe(all[i], static_cast<int32_t>(i), VirtualDesktops());
    }
  }
  return std::nullopt;
}

}  // namespace win32
}  // namespace ombrix
