// ombrix/desktop's Windows backend over this program's own windows: window
// captures by PrintWindow (which Wine renders only for windows of the
// calling process) and by the window's device context where PrintWindow
// fails, and the virtual desktop manager as the window walk uses it, here a
// fake the program's CoCreateInstance hands out (Wine has none).
// The backend's headers use std::min and std::max, as its own build keeps
// them (windows.h's macros of those names off).
#define NOMINMAX
#include <dwmapi.h>

#include <map>
#include <string>

#include "check.h"
#include "desktop/win32/virtual_desktops.h"
#include "desktop/win32/win32_desktop.h"
#include "gdi_ledger.h"
#include "import_table.h"
#include "suites.h"
#include "test_windows.h"

namespace {

using ombrix::Failure;
using ombrix::Image;
using ombrix::Rect;

uint32_t handleOf(HWND window) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

// The program's import of `name` routed to `wrapper` while the owner lives.
class ScopedImport {
 public:
  ScopedImport(const char* dll, const char* name, void* wrapper)
      : dll_(dll), name_(name) {
    routed_ = routeImport(dll, name, wrapper, &real_);
  }
  ~ScopedImport() {
    void* wrapper = nullptr;
    if (routed_) routeImport(dll_, name_, real_, &wrapper);
  }
  ScopedImport(const ScopedImport&) = delete;
  ScopedImport& operator=(const ScopedImport&) = delete;
  bool routed() const { return routed_; }
  void* real() const { return real_; }

 private:
  const char* dll_;
  const char* name_;
  void* real_ = nullptr;
  bool routed_ = false;
};

// What a desktop window manager of the checks' own reports where Wine's
// says less: each window's frame one pixel inside its rectangle on every
// side (as Windows 10 leaves out its invisible resize borders; Wine's is
// the rectangle itself), and one window cloaked by the shell (as those of
// the other virtual desktops are).
struct FakeDwm {
  bool insetFrames = false;
  HWND cloaked = nullptr;
} fakeDwm;
HRESULT(WINAPI* realDwmGetWindowAttribute)(HWND, DWORD, PVOID, DWORD) = nullptr;
HRESULT WINAPI fakeDwmGetWindowAttribute(HWND window, DWORD attribute,
                                         PVOID value, DWORD size) {
  if (attribute == DWMWA_EXTENDED_FRAME_BOUNDS && fakeDwm.insetFrames &&
      size == sizeof(RECT)) {
    RECT r;
    if (!GetWindowRect(window, &r)) return E_HANDLE;
    InflateRect(&r, -1, -1);
    *static_cast<RECT*>(value) = r;
    return S_OK;
  }
  if (attribute == DWMWA_CLOAKED && window == fakeDwm.cloaked &&
      size == sizeof(DWORD)) {
    *static_cast<DWORD*>(value) = DWM_CLOAKED_SHELL;
    return S_OK;
  }
  return realDwmGetWindowAttribute(window, attribute, value, size);
}

// The program's DwmGetWindowAttribute answered by fakeDwm while the owner
// lives.
class ScopedFakeDwm {
 public:
  explicit ScopedFakeDwm(const FakeDwm& fake)
      : route_("dwmapi.dll", "DwmGetWindowAttribute",
               reinterpret_cast<void*>(fakeDwmGetWindowAttribute)) {
    realDwmGetWindowAttribute =
        reinterpret_cast<decltype(realDwmGetWindowAttribute)>(route_.real());
    fakeDwm = fake;
  }
  ~ScopedFakeDwm() { fakeDwm = FakeDwm(); }
  bool routed() const { return route_.routed(); }

 private:
  ScopedImport route_;
};

BOOL WINAPI failingPrintWindow(HWND, HDC, UINT) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// Every pixel of `image` is `color`, opaque; the first one that is not
// is reported.
bool filledWith(const Image& image, COLORREF color, const std::string& what) {
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* p = image.pixels + static_cast<size_t>(y) * image.stride;
    for (int32_t x = 0; x < image.width; ++x, p += 4) {
      if (p[0] != GetRValue(color) || p[1] != GetGValue(color) ||
          p[2] != GetBValue(color) || p[3] != 255) {
        return CHECK(
            false, what + ": pixel " + std::to_string(x) + "," +
                       std::to_string(y) + " is " + std::to_string(p[0]) + "," +
                       std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                       std::to_string(p[3]));
      }
    }
  }
  return true;
}

bool sameRect(const Rect& a, const WindowSpec& s) {
  return a.x == s.x && a.y == s.y && a.width == s.width && a.height == s.height;
}

// Captures `window` and checks it is all `spec`'s colour, in its
// rectangle, every device context and bitmap given back.
void checkWholeWindow(HWND window, const WindowSpec& spec,
                      const std::string& what) {
  gdi_ledger::takeCreated();
  const gdi_ledger::Counts before = gdi_ledger::live();
  Image image;
  Failure failure;
  const bool read =
      ombrix::win32::captureWindow(handleOf(window), &image, &failure);
  const gdi_ledger::Counts after = gdi_ledger::live();
  const std::vector<HGDIOBJ> created = gdi_ledger::takeCreated();
  if (CHECK(read, what + ": " + failure.code + " " + failure.message)) {
    CHECK(sameRect(image.bounds, spec), what + ": bounds the window's");
    CHECK_EQ(image.width, spec.width, what);
    CHECK_EQ(image.height, spec.height, what);
    CHECK_EQ(image.stride, size_t{4} * spec.width, what);
    filledWith(image, spec.color, what);
  }
  std::free(image.pixels);
  CHECK_EQ(created.size(), size_t{2}, what + ": a memory DC and a DIB");
  for (HGDIOBJ object : created) {
    CHECK_EQ(GetObjectType(object), DWORD{0}, what + ": freed");
  }
  CHECK_EQ(after.screenDcs, before.screenDcs, what + ": window DCs back");
  CHECK_EQ(after.memoryDcs, before.memoryDcs, what + ": memory DCs back");
  CHECK_EQ(after.bitmaps, before.bitmaps, what + ": bitmaps back");
}

// An IVirtualDesktopManager of the check's own: each window's answer from
// a table (a window not in it fails, as the shell's manager does for
// windows it does not place), its references counted.
class FakeDesktopManager : public IVirtualDesktopManager {
 public:
  std::map<HWND, bool> onCurrent;
  LONG references = 0;
  int made = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IVirtualDesktopManager) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE
  IsWindowOnCurrentVirtualDesktop(HWND window, BOOL* shown) override {
    auto it = onCurrent.find(window);
    if (it == onCurrent.end()) return E_INVALIDARG;
    *shown = it->second ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowDesktopId(HWND, GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveWindowToDesktop(HWND, REFGUID) override {
    return E_NOTIMPL;
  }
};

FakeDesktopManager* fakeManager = nullptr;
HRESULT(WINAPI* realCoCreateInstance)
(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) = nullptr;

HRESULT WINAPI creatingFakeManager(REFCLSID clsid, LPUNKNOWN outer,
                                   DWORD context, REFIID iid, LPVOID* out) {
  if (clsid == CLSID_VirtualDesktopManager) {
    ++fakeManager->made;
    return fakeManager->QueryInterface(iid, out);
  }
  return realCoCreateInstance(clsid, outer, context, iid, out);
}

const ombrix::WindowInfo* find(const std::vector<ombrix::WindowInfo>& list,
                               HWND window) {
  for (const ombrix::WindowInfo& w : list) {
    if (w.handle == handleOf(window)) return &w;
  }
  return nullptr;
}

bool names(const ombrix::WindowInfo& w, const char* field) {
  for (const std::string& m : w.missing) {
    if (m == field) return true;
  }
  return false;
}

// A window painted `kInside` within a one-pixel ring of `kRing`.
constexpr COLORREF kRing = RGB(250, 250, 0), kInside = RGB(30, 160, 90);
LRESULT CALLBACK ringedWindowProc(HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) {
  if (message != WM_ERASEBKGND) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  HDC dc = reinterpret_cast<HDC>(wParam);
  RECT r;
  GetClientRect(window, &r);
  for (COLORREF color : {kRing, kInside}) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    InflateRect(&r, -1, -1);
  }
  return 1;
}

// The image is the part inside the frame the desktop window manager
// reports, from its place in the window's rendering.
void checkFrameCrop() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ringedWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OmbrixDesktopRinged";
  const WindowSpec ringed{wc.lpszClassName, kInside, 600, 100, 50, 40};
  HWND window =
      RegisterClassExW(&wc)
          ? CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, ringed.x,
                            ringed.y, ringed.width, ringed.height, nullptr,
                            nullptr, wc.hInstance, nullptr)
          : nullptr;
  if (!CHECK(window != nullptr, "the ringed window made")) return;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  CHECK(waitForPixel(ringed.x, ringed.y, kRing), "shown");
  Image whole;
  Failure failure;
  if (CHECK(ombrix::win32::captureWindow(handleOf(window), &whole, &failure),
            failure.message)) {
    // Wine's frame is the window rectangle: the ring is in the image.
    CHECK(sameRect(whole.bounds, ringed), "the frame Wine gives");
    CHECK_EQ(whole.pixels[0], GetRValue(kRing), "the ring's corner");
    const uint8_t* centre = whole.pixels + 20 * whole.stride + 25 * 4;
    CHECK_EQ(centre[0], GetRValue(kInside), "the inside");
  }
  std::free(whole.pixels);
  FakeDwm inset;
  inset.insetFrames = true;
  ScopedFakeDwm dwm(inset);
  if (CHECK(dwm.routed(), "DwmGetWindowAttribute routed")) {
    const WindowSpec inside{ringed.className, kInside,
                            ringed.x + 1,     ringed.y + 1,
                            ringed.width - 2, ringed.height - 2};
    checkWholeWindow(window, inside, "within a frame inside the rectangle");
  }
  DestroyWindow(window);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace

void checkDesktopWindowCapture() {
  check::section("ombrix/desktop: window captures");
  // The lower window's middle lies under the upper one.
  const WindowSpec lower{
      L"OmbrixDesktopLower", RGB(210, 90, 20), 300, 200, 160, 100};
  const WindowSpec upper{
      L"OmbrixDesktopUpper", RGB(20, 60, 200), 340, 230, 60, 40};
  HWND lowerWindow = makeWindow(lower);
  HWND upperWindow = makeWindow(upper);
  if (!CHECK(lowerWindow && upperWindow, "windows made")) return;
  CHECK(waitForPixel(upper.x + 10, upper.y + 10, upper.color), "shown");
  CHECK(waitForPixel(lower.x + 5, lower.y + 5, lower.color), "shown");

  checkWholeWindow(lowerWindow, lower, "PrintWindow, covered");
  checkWholeWindow(upperWindow, upper, "PrintWindow, on top");
  {
    ScopedImport printWindow("user32.dll", "PrintWindow",
                             reinterpret_cast<void*>(failingPrintWindow));
    if (CHECK(printWindow.routed(), "PrintWindow routed")) {
      // The window's device context shows what the window shows of itself.
      checkWholeWindow(upperWindow, upper, "BitBlt from the window's DC");
    }
  }
  checkFrameCrop();

  Image image;
  Failure failure;
  ShowWindow(upperWindow, SW_MINIMIZE);
  CHECK(!ombrix::win32::captureWindow(handleOf(upperWindow), &image, &failure));
  CHECK_EQ(failure.code, std::string("ERR_UNSUPPORTED"), "minimized");
  DestroyWindow(upperWindow);
  CHECK(!ombrix::win32::captureWindow(handleOf(upperWindow), &image, &failure));
  CHECK_EQ(failure.code, std::string("ERR_WINDOW_GONE"), "destroyed");
  CHECK(image.pixels == nullptr, "no block on failure");
  DestroyWindow(lowerWindow);
  pumpMessages(50);
}

void checkDesktopVirtualDesktops() {
  check::section("ombrix/desktop: the virtual desktop manager");
  const WindowSpec here{L"OmbrixDesktopHere", RGB(1, 2, 3), 10, 300, 40, 40};
  const WindowSpec away{L"OmbrixDesktopAway", RGB(4, 5, 6), 60, 300, 40, 40};
  const WindowSpec unplaced{
      L"OmbrixDesktopUnplaced", RGB(7, 8, 9), 110, 300, 40, 40};
  HWND hereWindow = makeWindow(here);
  HWND awayWindow = makeWindow(away);
  HWND unplacedWindow = makeWindow(unplaced);
  if (!CHECK(hereWindow && awayWindow && unplacedWindow, "windows made")) {
    return;
  }
  FakeDesktopManager manager;
  manager.onCurrent = {{hereWindow, true}, {awayWindow, false}};
  fakeManager = &manager;
  {
    ScopedImport create("ole32.dll", "CoCreateInstance",
                        reinterpret_cast<void*>(creatingFakeManager));
    if (!CHECK(create.routed(), "CoCreateInstance routed")) return;
    realCoCreateInstance =
        reinterpret_cast<decltype(realCoCreateInstance)>(create.real());
    // The shell cloaks the other desktop's window.
    FakeDwm cloaking;
    cloaking.cloaked = awayWindow;
    ScopedFakeDwm dwm(cloaking);
    if (!CHECK(dwm.routed(), "DwmGetWindowAttribute routed")) return;
    ombrix::WindowQuery query;
    const std::vector<ombrix::WindowInfo> current =
        ombrix::win32::listWindows(query);
    CHECK_EQ(manager.made, 1, "one manager for the walk");
    CHECK_EQ(manager.references, LONG{0}, "released after the walk");
    query.includeHidden = true;
    const std::vector<ombrix::WindowInfo> hidden =
        ombrix::win32::listWindows(query);
    query.includeHidden = false;
    query.allWorkspaces = true;
    const std::vector<ombrix::WindowInfo> all =
        ombrix::win32::listWindows(query);
    CHECK_EQ(manager.made, 3, "one manager for each walk");
    CHECK_EQ(manager.references, LONG{0}, "released after the walk");
    const std::optional<ombrix::WindowInfo> one =
        ombrix::win32::findWindow(handleOf(hereWindow));
    CHECK_EQ(manager.references, LONG{0}, "released after one window");

    const ombrix::WindowInfo* w = find(current, hereWindow);
    if (CHECK(w != nullptr, "the current desktop's window listed")) {
      CHECK(w->onCurrentWorkspace == true && !names(*w, "onCurrentWorkspace"));
    }
    CHECK(find(current, awayWindow) == nullptr,
          "another desktop's window left out by default");
    CHECK(find(hidden, awayWindow) == nullptr,
          "includeHidden alone does not bring another desktop's window");
    w = find(all, awayWindow);
    // allWorkspaces alone does, though the shell cloaks it: not visible.
    if (CHECK(w != nullptr, "another desktop's window with allWorkspaces")) {
      CHECK(w->onCurrentWorkspace == false && !names(*w, "onCurrentWorkspace"));
      CHECK(!w->visible, "cloaked: not visible");
    }
    for (const auto* list : {&current, &all}) {
      w = find(*list, unplacedWindow);
      // The manager cannot say: unknown, named missing, and listed.
      if (CHECK(w != nullptr, "a window the manager does not place")) {
        CHECK(!w->onCurrentWorkspace && names(*w, "onCurrentWorkspace"));
      }
    }
    CHECK(one && one->onCurrentWorkspace == true, "findWindow asks too");
  }
  fakeManager = nullptr;
  // Wine's own: no such class, so no window's desktop is known.
  const std::optional<ombrix::WindowInfo> w =
      ombrix::win32::findWindow(handleOf(hereWindow));
  CHECK(w && !w->onCurrentWorkspace && names(*w, "onCurrentWorkspace"),
        "without the manager, unknown");
  for (HWND window : {hereWindow, awayWindow, unplacedWindow}) {
    DestroyWindow(window);
  }
  pumpMessages(50);
}
