// user32 over the desktop source: the window walk, window rectangles, class
// names, extended styles, layered-window opacity and moves.
//
// A walk from the desktop window (GetWindow with GW_CHILD) takes one
// snapshot of the source's windows, and the walk's calls answer from it, so
// listing windows costs the source one query, not one per window. Outside a
// walk each call asks the source for the one window. Extended styles, the
// layered opacity and the last repaint flag are the stand-in's own, per
// handle; the opacity the layered rule gives is handed to the source to
// show.
#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/source.h"
#include "unicode.h"
#include "window_state.h"
#include "windows.h"

namespace {

using desktop::Source;
using desktop::Window;

// The desktop window's handle. Windows a scene gives no handle get even
// values from 0x10010 up, so they never take it; a window given this handle
// is out of reach of every call.
constexpr uint32_t kDesktopHandle = 0x1000c;

// Handles are compared by their low 32 bits, whatever HWND's width.
uint32_t handleOf(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}

// Handed out sign-extended, as a 64-bit platform hands out 32-bit handles.
HWND hwndOf(uint32_t handle) {
  return reinterpret_cast<HWND>(
      static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

struct Extras {
  std::optional<uint32_t> exStyle;  // nullopt: the record's
  std::optional<uint8_t> layeredAlpha;
  std::optional<int32_t> lastMoveRepaint;
  std::optional<uint8_t> shownOpacity;  // what the source was last given
};

// Everything the window calls keep, for the source it was made with; a new
// source (a test's scene) starts afresh.
struct State {
  Source* source = nullptr;
  // The walk under way: its snapshot, and where each handle first stands.
  bool walking = false;
  std::vector<Window> snapshot;
  std::unordered_map<uint32_t, size_t> firstIndex;
  std::unordered_map<uint32_t, Extras> extras;
};

std::mutex& stateMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

State& state() {
  static auto* st = new State;
  return *st;
}

State& stateFor(Source* source) {
  State& st = state();
  if (st.source != source) {
    st = State{};
    st.source = source;
  }
  return st;
}

// Runs f(source, state) under the stand-in's lock. Returns `failed` when
// there is no desktop or the faults make `call` fail.
template <typename R, typename F>
R withWindows(const char* call, R failed, F&& f) {
  Source* source = desktop::currentSource();
  if (source == nullptr || source->faults().fails(call)) return failed;
  std::lock_guard<std::mutex> lock(stateMutex());
  return f(*source, stateFor(source));
}

void takeSnapshot(Source& source, State& st) {
  // The walk's calls read class names, never titles or owners.
  desktop::Source::WindowDetails wanted;
  wanted.title = wanted.owner = false;
  st.snapshot = source.windowsWith(wanted);
  st.firstIndex.clear();
  for (size_t i = 0; i < st.snapshot.size(); ++i) {
    st.firstIndex.emplace(st.snapshot[i].handle, i);
  }
  st.walking = true;
}

void endWalk(State& st) {
  st.walking = false;
  st.snapshot.clear();
  st.firstIndex.clear();
}

// The first window from position i down that its handle names; where
// several share a handle only the first is visited, so the walk ends. Null
// at the end of the snapshot, which ends the walk.
HWND reachableFrom(State& st, size_t i) {
  for (; i < st.snapshot.size(); ++i) {
    const uint32_t h = st.snapshot[i].handle;
    if (h != kDesktopHandle && st.firstIndex[h] == i) return hwndOf(h);
  }
  endWalk(st);
  return nullptr;
}

// The top-level window `hwnd` names: from the walk's snapshot while one is
// under way, else from the source. Nullopt for none (the desktop window is
// none); a window destroyed meanwhile comes with `gone` set.
std::optional<Window> topLevel(Source& source, State& st, HWND hwnd) {
  const uint32_t h = handleOf(hwnd);
  if (h == 0 || h == kDesktopHandle) return std::nullopt;
  if (st.walking) {
    auto it = st.firstIndex.find(h);
    if (it != st.firstIndex.end()) return st.snapshot[it->second];
  }
  return source.window(h);
}

uint32_t exStyleOf(State& st, const Window& w) {
  auto it = st.extras.find(w.handle);
  return it != st.extras.end() && it->second.exStyle ? *it->second.exStyle
                                                     : w.exStyle;
}

// Sets the window's extended style and hands the source the opacity the
// layered rule gives: the constant alpha while the window is layered and
// has one, none otherwise.
void setLayering(Source& source, State& st, const Window& w, uint32_t exStyle,
                 std::optional<uint8_t> alpha) {
  Extras& x = st.extras[w.handle];
  x.exStyle = exStyle;
  x.layeredAlpha = alpha;
  std::optional<uint8_t> opacity;
  if ((exStyle & WS_EX_LAYERED) && alpha) opacity = alpha;
  if (opacity == x.shownOpacity) return;
  if (source.setOpacity(w.handle, opacity)) x.shownOpacity = opacity;
}

std::optional<uint8_t> layeredAlphaOf(State& st, uint32_t handle) {
  auto it = st.extras.find(handle);
  return it == st.extras.end() ? std::nullopt : it->second.layeredAlpha;
}

LONG clampToLong(int64_t v) {
  return static_cast<LONG>(v > INT32_MAX ? INT32_MAX : v);
}

std::u16string utf16Of(const std::string& text) {
  std::u16string units;
  win32::forEachCodePoint(text, [&](uint32_t cp) {
    if (cp < 0x10000) {
      units.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    }
  });
  return units;
}

// The stand-in's ANSI code page is Latin-1; characters beyond it become
// '?', the platform's default character.
std::string ansiOf(const std::string& text) {
  std::string bytes;
  win32::forEachCodePoint(text, [&](uint32_t cp) {
    bytes.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
  });
  return bytes;
}

// The class name the platform reports for a window, or false when it cannot
// be read.
bool className(Source& source, State& st, HWND hwnd, std::string* name) {
  if (handleOf(hwnd) == kDesktopHandle) {
    *name = "#32769";
    return true;
  }
  const std::optional<Window> w = topLevel(source, st, hwnd);
  if (!w || w->gone) return false;
  *name = w->className;
  return true;
}

// Copies at most nMaxCount - 1 units and a NUL; returns the units copied.
template <typename Unit, typename String>
int copyCut(const String& from, Unit* to, int nMaxCount) {
  const size_t n = std::min(from.size(), static_cast<size_t>(nMaxCount - 1));
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<Unit>(from[i]);
  to[n] = 0;
  return static_cast<int>(n);
}

}  // namespace

void win32::forgetWindowState() {
  std::lock_guard<std::mutex> lock(stateMutex());
  state() = State{};
}

void win32::replaceDesktop(desktop::Source* source) {
  forgetWindowState();
  desktop::overrideCurrentSource(source);
  forgetWindowState();
}

std::optional<win32::WindowRecord> win32::windowRecord(uint32_t handle) {
  Source* source = desktop::currentSource();
  if (source == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(stateMutex());
  State& st = stateFor(source);
  const std::optional<Window> w = topLevel(*source, st, hwndOf(handle));
  if (!w) return std::nullopt;
  const Extras& x = st.extras[handle];
  return WindowRecord{w->bounds, exStyleOf(st, *w), x.layeredAlpha,
                      x.lastMoveRepaint};
}

bool win32::replaceExStyle(uint32_t handle, uint32_t exStyle) {
  Source* source = desktop::currentSource();
  if (source == nullptr) return false;
  std::lock_guard<std::mutex> lock(stateMutex());
  State& st = stateFor(source);
  const std::optional<Window> w = topLevel(*source, st, hwndOf(handle));
  if (!w) return false;
  setLayering(*source, st, *w, exStyle, layeredAlphaOf(st, w->handle));
  return true;
}

extern "C" {

HWND WINAPI GetDesktopWindow(void) { return hwndOf(kDesktopHandle); }

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  return withWindows("GetWindow", HWND{nullptr},
                     [&](Source& source, State& st) -> HWND {
                       const uint32_t h = handleOf(hWnd);
                       if (h == kDesktopHandle) {
                         if (uCmd != GW_CHILD) return nullptr;
                         takeSnapshot(source, st);
                         return reachableFrom(st, 0);
                       }
                       // Top-level windows have no children in the model.
                       if (uCmd != GW_HWNDNEXT) return nullptr;
                       // A walk that is not under way resumes on a fresh
                       // snapshot.
                       if (!st.walking || !st.firstIndex.count(h)) {
                         takeSnapshot(source, st);
                       }
                       auto it = st.firstIndex.find(h);
                       if (it == st.firstIndex.end()) {
                         endWalk(st);
                         return nullptr;
                       }
                       return reachableFrom(st, it->second + 1);
                     });
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr) return FALSE;
  return withWindows(
      "GetWindowRect", FALSE, [&](Source& source, State& st) -> BOOL {
        if (handleOf(hWnd) == kDesktopHandle) {
          const auto edges = source.primaryMonitor();
          if (!edges) return FALSE;
          *lpRect = {edges->left, edges->top, edges->right, edges->bottom};
          return TRUE;
        }
        const std::optional<Window> w = topLevel(source, st, hWnd);
        if (!w || w->gone) return FALSE;
        // Edges beyond LONG's range are held at its end.
        *lpRect = {w->bounds.left, w->bounds.top,
                   clampToLong(w->bounds.right()),
                   clampToLong(w->bounds.bottom())};
        return TRUE;
      });
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  return withWindows("IsWindowEnabled", FALSE,
                     [&](Source& source, State& st) -> BOOL {
                       if (handleOf(hWnd) == kDesktopHandle) return TRUE;
                       const auto w = topLevel(source, st, hWnd);
                       return w && w->enabled;
                     });
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  return withWindows("IsWindowVisible", FALSE,
                     [&](Source& source, State& st) -> BOOL {
                       if (handleOf(hWnd) == kDesktopHandle) return TRUE;
                       const auto w = topLevel(source, st, hWnd);
                       return w && w->visible;
                     });
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  if (lpClassName == nullptr || nMaxCount <= 0) return 0;
  return withWindows("GetClassNameA", 0, [&](Source& source, State& st) {
    std::string name;
    if (!className(source, st, hWnd, &name)) return 0;
    return copyCut(ansiOf(name), lpClassName, nMaxCount);
  });
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  if (lpClassName == nullptr || nMaxCount <= 0) return 0;
  return withWindows("GetClassNameW", 0, [&](Source& source, State& st) {
    std::string name;
    if (!className(source, st, hWnd, &name)) return 0;
    return copyCut(utf16Of(name), lpClassName, nMaxCount);
  });
}

// As on the platform, a failure is 0 with the last error set, and success
// leaves the last error alone (a caller clears it to tell a style of 0).
LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
  DWORD error = ERROR_INVALID_WINDOW_HANDLE;
  const LONG style = withWindows("GetWindowLongA", LONG{0},
                                 [&](Source& source, State& st) -> LONG {
                                   const auto w = topLevel(source, st, hWnd);
                                   if (!w) return 0;
                                   if (nIndex != GWL_EXSTYLE) {
                                     error = ERROR_INVALID_INDEX;
                                     return 0;
                                   }
                                   error = NO_ERROR;
                                   return static_cast<LONG>(exStyleOf(st, *w));
                                 });
  if (error != NO_ERROR) SetLastError(error);
  return style;
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
  return withWindows(
      "SetWindowLongA", LONG{0}, [&](Source& source, State& st) -> LONG {
        if (nIndex != GWL_EXSTYLE) return 0;
        const auto w = topLevel(source, st, hWnd);
        if (!w) return 0;
        const LONG previous = static_cast<LONG>(exStyleOf(st, *w));
        setLayering(source, st, *w, static_cast<uint32_t>(dwNewLong),
                    layeredAlphaOf(st, w->handle));
        return previous;
      });
}

BOOL WINAPI SetLayeredWindowAttributes(HWND hwnd, COLORREF /*crKey*/,
                                       BYTE bAlpha, DWORD dwFlags) {
  return withWindows("SetLayeredWindowAttributes", FALSE,
                     [&](Source& source, State& st) -> BOOL {
                       const auto w = topLevel(source, st, hwnd);
                       if (!w) return FALSE;
                       const uint32_t exStyle = exStyleOf(st, *w);
                       if (!(exStyle & WS_EX_LAYERED)) return FALSE;
                       if (dwFlags & ~static_cast<DWORD>(LWA_ALPHA))
                         return FALSE;
                       std::optional<uint8_t> alpha;
                       if (dwFlags & LWA_ALPHA) alpha = bAlpha;
                       setLayering(source, st, *w, exStyle, alpha);
                       return TRUE;
                     });
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight,
                       BOOL bRepaint) {
  return withWindows("MoveWindow", FALSE,
                     [&](Source& source, State& st) -> BOOL {
                       const uint32_t h = handleOf(hWnd);
                       if (h == 0 || h == kDesktopHandle) return FALSE;
                       if (!source.moveWindow(h, {X, Y, nWidth, nHeight})) {
                         return FALSE;
                       }
                       // The walk's snapshot no longer shows the window.
                       endWalk(st);
                       st.extras[h].lastMoveRepaint = bRepaint;
                       return TRUE;
                     });
}

}  // extern "C"
