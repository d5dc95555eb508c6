// libFuzzer target: any bytes through the path SaveImage takes (a global
// block, a stream over it, CImage::Load), then the JPEG encoder into a
// memory stream. Every block, stream and image must be given back.
#include <atlimage.h>
#include <objbase.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "win32_testing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Large pictures are legal but slow; the fuzzer looks for faults, not
  // for the cost of 2^28 pixels.
  static win32_testing::ScopedImagePixelLimit limit(uint64_t{1} << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == NULL) return 0;
  void* bytes = GlobalLock(block);
  if (bytes == NULL) {
    GlobalFree(block);
  } else {
    std::memcpy(bytes, data, size);
    GlobalUnlock(block);
    IStream* in = NULL;
    if (CreateStreamOnHGlobal(block, TRUE, &in) != S_OK) std::abort();
    {
      CImage image;
      if (SUCCEEDED(image.Load(in))) {
        IStream* out = NULL;
        if (CreateStreamOnHGlobal(NULL, TRUE, &out) != S_OK) std::abort();
        image.Save(out, Gdiplus::ImageFormatJPEG);
        out->Release();
      }
      in->Release();
    }
  }
  if (!(win32_testing::liveMemoryObjects() == win32_testing::MemoryCounts{}))
    std::abort();  // something was not given back
  return 0;
}
