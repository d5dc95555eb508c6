/*
 * Keeps a picture as one block of 32-bit pixels and calls on GDI+ only to fill that block or to
 * write it out. Load has GDI+ decode a stream into m_pixels and then records the size and alpha;
 * Save wraps the same pixels in a temporary bitmap for an encoder found by its format. An empty
 * m_pixels is what makes an image null, so a failed Load leaves a null one. The start-up token and
 * the count of live images are shared by the whole process and change only under gdiplusLock.
 */
#include <atlimage.h>

#include <cstdint>
#include <new>

namespace ATL {

namespace gp = Gdiplus::DllExports;

namespace {

// GDI+'s start-up token, shared by every image, and how many images live.
SRWLOCK gdiplusLock = SRWLOCK_INIT;
// 0 while GDI+ is not running.
ULONG_PTR gdiplusToken = 0;
int liveImages = 0;

}  // namespace

CImage::CImage() noexcept {
  AcquireSRWLockExclusive(&gdiplusLock);
  ++liveImages;
  ReleaseSRWLockExclusive(&gdiplusLock);
}

CImage::~CImage() noexcept {
  Destroy();
  AcquireSRWLockExclusive(&gdiplusLock);
  // The token is still 0 here when no image ever had to start GDI+.
  if (--liveImages == 0 && gdiplusToken != 0) {
    Gdiplus::GdiplusShutdown(gdiplusToken);
    gdiplusToken = 0;
  }
  ReleaseSRWLockExclusive(&gdiplusLock);
}

bool CImage::startGdiplus() const noexcept {
  AcquireSRWLockExclusive(&gdiplusLock);
  if (gdiplusToken == 0) {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr) !=
        Gdiplus::Ok) {
      // Back to 0, so that the next call tries to start it again.
      gdiplusToken = 0;
    }
  }
  const bool running = gdiplusToken != 0;
  ReleaseSRWLockExclusive(&gdiplusLock);
  return running;
}

HRESULT CImage::Load(IStream* stream) noexcept {
  // The old picture goes first, so it is lost even when the new one cannot be decoded.
  Destroy();
  if (!startGdiplus()) return E_FAIL;
  Gdiplus::GpBitmap* source = nullptr;
  if (gp::GdipCreateBitmapFromStream(stream, &source) != Gdiplus::Ok) {
    return E_FAIL;
  }
  UINT width = 0, height = 0;
  Gdiplus::PixelFormat format = 0;
  gp::GdipGetImageWidth(source, &width);
  gp::GdipGetImageHeight(source, &height);
  gp::GdipGetImagePixelFormat(source, &format);
  const bool alpha = (format & PixelFormatAlpha) != 0;
  const uint64_t stride = uint64_t{width} * 4;
  // A failed size query leaves its 0 and is turned away here too. The limits keep stride and total
  // within a signed 32-bit int: 32768 by 16384 pixels makes 131072 * 16384 = 2147483648 bytes, one
  // too many.
  if (width == 0 || height == 0 || width > INT32_MAX / 4 ||
      stride * height > INT32_MAX) {
    gp::GdipDisposeImage(source);
    return E_FAIL;
  }

  HRESULT result = S_OK;
  try {
    m_pixels.resize(static_cast<size_t>(stride * height));
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  }
  if (result == S_OK) {
    // GDI+ converts into our buffer as it reads.
    // Braces: Wine's SDK declares the rectangle without constructors.
    const Gdiplus::GpRect all{0, 0, static_cast<INT>(width),
                              static_cast<INT>(height)};
    Gdiplus::BitmapData data{};
    data.Width = width;
    data.Height = height;
    data.Stride = static_cast<INT>(stride);
    data.PixelFormat = alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB;
    data.Scan0 = m_pixels.data();
    // With the user-buffer flag GDI+ fills the Scan0 set above, at our stride, instead of
    // allocating its own memory.
    const UINT mode =
        Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf;
    if (gp::GdipBitmapLockBits(source, &all, mode, data.PixelFormat, &data) ==
        Gdiplus::Ok) {
      gp::GdipBitmapUnlockBits(source, &data);
    } else {
      result = E_OUTOFMEMORY;
    }
  }
  gp::GdipDisposeImage(source);
  if (result != S_OK) {
    // The buffer may already have its new size, and IsNull would take that for a picture.
    Destroy();
    return result;
  }
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  m_hasAlpha = alpha;
  return S_OK;
}

HRESULT CImage::Save(LPCWSTR path, REFGUID fileType) const noexcept {
  if (IsNull() || !startGdiplus()) return E_FAIL;
  UINT count = 0, bytes = 0;
  if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok ||
      count == 0) {
    return E_FAIL;
  }
  std::vector<BYTE> list;
  try {
    // The byte count exceeds count entries, as the strings they point to share the block; the list
    // must therefore outlive the use of encoder.
    list.resize(bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(list.data());
  if (gp::GdipGetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) {
    return E_FAIL;
  }
  const Gdiplus::ImageCodecInfo* encoder = nullptr;
  for (UINT i = 0; i < count && encoder == nullptr; ++i) {
    if (IsEqualGUID(encoders[i].FormatID, fileType)) encoder = &encoders[i];
  }
  if (encoder == nullptr) return E_FAIL;

  // A bitmap over our own pixels, which GDI+ only reads while it encodes.
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (gp::GdipCreateBitmapFromScan0(
          m_width, m_height, m_width * 4,
          m_hasAlpha ? PixelFormat32bppARGB : PixelFormat32bppRGB,
          const_cast<BYTE*>(m_pixels.data()), &bitmap) != Gdiplus::Ok) {
    return E_FAIL;
  }
  const Gdiplus::GpStatus status =
      gp::GdipSaveImageToFile(bitmap, path, &encoder->Clsid, nullptr);
  gp::GdipDisposeImage(bitmap);
  return status == Gdiplus::Ok ? S_OK : E_FAIL;
}

void CImage::Destroy() noexcept {
  m_pixels.clear();
  // clear alone would keep the memory allocated.
  m_pixels.shrink_to_fit();
  m_width = m_height = 0;
  m_hasAlpha = false;
}

bool CImage::IsNull() const noexcept { return m_pixels.empty(); }
int CImage::GetWidth() const noexcept { return m_width; }
int CImage::GetHeight() const noexcept { return m_height; }
bool CImage::HasAlphaChannel() const noexcept { return m_hasAlpha; }

}  // namespace ATL
