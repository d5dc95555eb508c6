// Saving an image: the bytes go into a movable global block, a COM stream
// over the block feeds CImage's decoder, and CImage writes the JPEG, to a
// new file that then replaces the target whole.
#include "save_image.h"

#include <atlimage.h>
#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "whole_file.h"

std::wstring utf8ToWide(const std::string& text) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
  // One spare unit guarantees a terminator; a size that does not fit in 32
  // bits asks for the most, so the allocation fails instead of wrapping.
  const uint64_t units = static_cast<uint64_t>(needed < 0 ? 0 : needed) + 1;
  const uint64_t bytes = units * sizeof(WCHAR);
  const size_t count = bytes > UINT32_MAX ? SIZE_MAX / sizeof(WCHAR)
                                          : static_cast<size_t>(units);
  std::unique_ptr<WCHAR[]> scratch(new WCHAR[count]);
  std::memset(scratch.get(), 0, count * sizeof(WCHAR));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, scratch.get(), needed);
  return std::wstring(scratch.get());
}

bool saveImageToFile(std::wstring path, const uint8_t* data, uint32_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == NULL) return false;
  void* bytes = GlobalLock(block);
  if (bytes == NULL) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(bytes, data, size);
  GlobalUnlock(block);

  IStream* stream = NULL;
  if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) {
    GlobalFree(block);
    return false;
  }
  // From here the stream owns the block: its final release frees it.
  bool saved = false;
  {
    CImage image;
    if (SUCCEEDED(image.Load(stream))) {
      try {
        saved = writeWholeFile(path, [&image](LPCWSTR name) {
          return SUCCEEDED(image.Save(name, Gdiplus::ImageFormatJPEG));
        });
      } catch (const std::bad_alloc&) {
        saved = false;
      }
    }
    stream->Release();
  }
  return saved;
}
