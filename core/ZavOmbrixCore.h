// The core's one Foundation class, which alone talks to the window server,
// and the free functions that the C++ side calls it through.
#pragma once

#include <Foundation/Foundation.h>

#include <cstdint>

#include "WindowBounds.h"

class ZavOmbrixCore : public NSObject {
  NS_OBJECT_CLASS(ZavOmbrixCore);

 public:
  // createScreenShot:owner: — captures the whole screen into a new bitmap
  // representation. On success stores the address of its pixel block in
  // *data and the representation itself in *owner (a reference the caller
  // gives up with release, which frees the block), and returns the block's
  // byte count, the representation's bytesPerPlane. Returns -1, storing
  // nothing, when there is no image or no representation.
  int64_t createScreenShot_owner_(unsigned char** data, NSObject** owner);

  // getDesktopWindowBounds — the window walk; see
  // OmbrixCore::getDesktopWindowBounds.
  WindowList getDesktopWindowBounds();

 private:
  ZavOmbrixCore() = default;
};

// Each writes a start and an end line to standard output around one
// ZavOmbrixCore object and its one message.
WindowList c_getDesktopWindowBounds();
// As OmbrixCore::captureScreen; -1 also when no ZavOmbrixCore can be made.
int64_t c_captureScreen(unsigned char** data, void** owner);
// Gives up a reference stored by c_captureScreen; null is allowed.
void c_releaseScreenShot(void* owner);

// Double to integer by truncation toward zero; NaN gives 0 and values
// beyond the range of int64_t its nearest end.
int64_t truncateToInt64(double value);
