// What the stand-in Win32 platform lets tests see of its state. Never used
// by the product.
#pragma once

#define WIN32_TESTING_API __attribute__((visibility("default")))

namespace win32_testing {

struct GdiCounts {
  int screenDeviceContexts = 0;  // from GetDC, not yet released
  int memoryDeviceContexts = 0;  // from CreateCompatibleDC, not yet deleted
  int bitmaps = 0;               // from CreateCompatibleBitmap, not deleted
};

WIN32_TESTING_API GdiCounts liveGdiObjects();

}  // namespace win32_testing
