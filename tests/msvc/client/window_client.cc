// Windows of known class, title, colour and place for the checks the
// Windows build runs in node.exe under Wine. Each argument after the first
// is one window, "class|title|RRGGBB|x|y|width|height[|flags]", flags a
// comma-separated set of "disabled", "hidden" and "minimized" (shown
// minimized, without activation). Once every visible window that is not
// minimized shows on the screen, writes the windows with their handles, one a
// line ("handle|class|title|RRGGBB|x|y|width|height|pid"), to the file the
// first argument names, then keeps them painted until a file of that name
// with ".stop" added appears (or two minutes pass).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_windows.h"

namespace {

std::vector<std::wstring> split(const std::wstring& text, wchar_t by) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(by, start)) != std::wstring::npos;
       start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

struct ClientWindow {
  WindowSpec spec;
  std::wstring colorText;
  bool disabled = false;
  bool minimized = false;
  HWND handle = nullptr;
};

bool parse(const std::wstring& text, ClientWindow& window) {
  const std::vector<std::wstring> f = split(text, L'|');
  if (f.size() < 7 || f[2].size() != 6) return false;
  const unsigned long rgb = std::wcstoul(f[2].c_str(), nullptr, 16);
  window.colorText = f[2];
  window.spec.className = f[0];
  window.spec.title = f[1];
  window.spec.color = RGB(rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff);
  window.spec.x = _wtoi(f[3].c_str());
  window.spec.y = _wtoi(f[4].c_str());
  window.spec.width = _wtoi(f[5].c_str());
  window.spec.height = _wtoi(f[6].c_str());
  if (f.size() > 7) {
    for (const std::wstring& flag : split(f[7], L',')) {
      if (flag == L"disabled") window.disabled = true;
      if (flag == L"hidden") window.spec.style &= ~WS_VISIBLE;
      if (flag == L"minimized") window.minimized = true;
    }
  }
  return true;
}

// Written whole under a scratch name, then renamed, so a reader never sees
// half a list.
bool writeList(const std::wstring& path,
               const std::vector<ClientWindow>& windows) {
  const std::wstring scratch = path + L".part";
  FILE* out = _wfopen(scratch.c_str(), L"w, ccs=UTF-8");
  if (out == nullptr) return false;
  for (const ClientWindow& w : windows) {
    std::fwprintf(out, L"%lu|%ls|%ls|%ls|%d|%d|%d|%d|%lu\n",
                  static_cast<unsigned long>(
                      reinterpret_cast<ULONG_PTR>(w.handle) & 0xffffffffu),
                  w.spec.className.c_str(), w.spec.title.c_str(),
                  w.colorText.c_str(), w.spec.x, w.spec.y, w.spec.width,
                  w.spec.height,
                  static_cast<unsigned long>(GetCurrentProcessId()));
  }
  std::fclose(out);
  return MoveFileExW(scratch.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

// A point of window `i` that no visible window above it covers: its
// centre or a point just inside a corner.
bool uncoveredPoint(const std::vector<ClientWindow>& windows, size_t i,
                    POINT& point) {
  const WindowSpec& s = windows[i].spec;
  const POINT candidates[] = {{s.x + s.width / 2, s.y + s.height / 2},
                              {s.x + 2, s.y + 2},
                              {s.x + s.width - 3, s.y + 2},
                              {s.x + 2, s.y + s.height - 3},
                              {s.x + s.width - 3, s.y + s.height - 3}};
  for (const POINT& p : candidates) {
    bool covered = false;
    for (size_t above = 0; above < i && !covered; ++above) {
      const WindowSpec& a = windows[above].spec;
      covered = (a.style & WS_VISIBLE) && p.x >= a.x && p.x < a.x + a.width &&
                p.y >= a.y && p.y < a.y + a.height;
    }
    if (!covered) {
      point = p;
      return true;
    }
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: window_client LIST-FILE WINDOW...\n");
    return 2;
  }
  std::vector<ClientWindow> windows(static_cast<size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    if (!parse(argv[i], windows[static_cast<size_t>(i - 2)])) {
      std::fwprintf(stderr, L"window_client: bad window %ls\n", argv[i]);
      return 2;
    }
  }
  // Created bottom first: each new window goes on top.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    it->handle = makeWindow(it->spec);
    if (it->handle == nullptr) {
      std::fwprintf(stderr, L"window_client: %ls not created\n",
                    it->spec.className.c_str());
      return 1;
    }
    if (it->disabled) EnableWindow(it->handle, FALSE);
    if (it->minimized) ShowWindow(it->handle, SW_SHOWMINNOACTIVE);
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    const ClientWindow& w = windows[i];
    if (!(w.spec.style & WS_VISIBLE) || w.minimized) continue;
    POINT seen;
    if (!uncoveredPoint(windows, i, seen) ||
        !waitForPixel(seen.x, seen.y, w.spec.color)) {
      std::fwprintf(stderr, L"window_client: %ls never showed\n",
                    w.spec.className.c_str());
      return 1;
    }
  }
  const std::wstring list = argv[1];
  if (!writeList(list, windows)) return 1;
  const std::wstring stop = list + L".stop";
  const ULONGLONG end = GetTickCount64() + 120000;
  while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount64() < end) {
    pumpMessages(50);
  }
  return 0;
}
