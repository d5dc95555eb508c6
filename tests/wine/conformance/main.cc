// The conformance program: the Windows routines, cross-built, checked
// against a real Win32 implementation (Wine on an X display).
//   conformance CORPUS WORK [--compositor]
// CORPUS holds encoded images of every format; WORK is an empty directory
// the checks write into; --compositor says a compositing manager runs.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "check.h"
#include "gdi_ledger.h"
#include "suites.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORPUS WORK [--compositor]\n", argv[0]);
    return 2;
  }
  Options options;
  options.corpus = argv[1];
  options.work = argv[2];
  options.compositor = argc > 3 && std::strcmp(argv[3], "--compositor") == 0;
  if (!gdi_ledger::install()) {
    std::fprintf(stderr,
                 "could not route the GDI imports through the ledger\n");
    return 2;
  }

  checkUtf8ToWide();
  checkDelayLoadHook();
  checkCapture();
  checkWindowWalk();
  checkMoveWindow();
  checkWindowOpacity(options);
  checkSaveImage(options);
  checkDesktopWindowCapture();
  checkDesktopVirtualDesktops();

  const int failed = check::failures();
  std::printf("%s: %d check%s failed\n", failed ? "FAILED" : "passed", failed,
              failed == 1 ? "" : "s");
  return failed ? 1 : 0;
}
