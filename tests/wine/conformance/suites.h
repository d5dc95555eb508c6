// The groups of checks the conformance program runs, in its order.
#pragma once

#include <string>

struct Options {
  std::string corpus;       // directory of encoded images of every format
  std::string work;         // directory the checks may write into
  bool compositor = false;  // a compositing manager blends the display
};

void checkUtf8ToWide();
void checkDelayLoadHook();
void checkCapture();
void checkWindowWalk();
void checkMoveWindow();
void checkWindowOpacity(const Options& options);
void checkSaveImage(const Options& options);
void checkDesktopWindowCapture();
void checkDesktopVirtualDesktops();
