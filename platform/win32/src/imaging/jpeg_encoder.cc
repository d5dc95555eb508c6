// The JPEG encoder: TurboJPEG, baseline, quality 75, 4:2:0. 24- and 32-bit
// pictures are compressed straight from their rows; the other depths are
// expanded to blue, green, red first.
#include <turbojpeg.h>

#include <memory>
#include <new>

#include "picture.h"

namespace win32::imaging {

namespace {
// Compresses a held picture to JPEG in memory through TurboJPEG. The source is either the
// picture's own rows or a temporary 3-byte-per-pixel copy built with rowToBgr, and the pitch and
// pixel format passed on must match whichever was chosen. The library's handle, its output buffer
// and the copy are each owned by a smart pointer, so early returns release them.
constexpr int kQuality = 75;

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct JpegBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
}  // namespace

HRESULT encodeJpeg(const Picture& picture, std::vector<uint8_t>* out) {
  if (!picture.bits || picture.width <= 0 || picture.height <= 0) return E_FAIL;
  std::unique_ptr<void, CompressorDeleter> compressor(tjInitCompress());
  if (!compressor) return E_OUTOFMEMORY;

  const unsigned char* source = picture.bits.get();
  size_t pitch = picture.pitch;
  int format = TJPF_BGR;
  std::unique_ptr<uint8_t[]> expanded;
  if (picture.bitsPerPixel == 32) {
    format = TJPF_BGRX;  // alpha is not encoded
  } else if (picture.bitsPerPixel != 24) {
    // The copy's rows are packed without padding, which TurboJPEG accepts because the pitch is
    // passed explicitly.
    pitch = static_cast<size_t>(picture.width) * 3;
    expanded.reset(new (std::nothrow)
                       uint8_t[pitch * static_cast<size_t>(picture.height)]);
    if (!expanded) return E_OUTOFMEMORY;
    for (int y = 0; y < picture.height; ++y)
      rowToBgr(picture, y, expanded.get() + pitch * static_cast<size_t>(y));
    source = expanded.get();
  }
  // tjCompress2 takes the pitch as an int.
  if (pitch > static_cast<size_t>(INT32_MAX)) return E_FAIL;

  // A null buffer with no flags set makes TurboJPEG allocate the output itself, which is why it
  // must go back through tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  const int status = tjCompress2(
      compressor.get(), source, picture.width, static_cast<int>(pitch),
      picture.height, format, &jpeg, &jpegSize, TJSAMP_420, kQuality, 0);
  // Taken over before the status is looked at, so a buffer left by a failed call is freed too.
  std::unique_ptr<unsigned char, JpegBufferDeleter> owned(jpeg);
  if (status != 0 || jpeg == nullptr) return E_FAIL;
  try {
    out->assign(jpeg, jpeg + jpegSize);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace win32::imaging
