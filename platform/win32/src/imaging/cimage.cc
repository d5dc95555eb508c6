// CImage over the stand-in's decoders and JPEG encoder.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "atlimage.h"
#include "live_objects.h"
#include "objbase.h"
#include "picture.h"
#include "unicode.h"

using win32::imaging::Bytes;
using win32::imaging::Picture;

namespace {

std::atomic<int> liveImages{0};

// Decodes the stream's bytes from its position on. A stream over a global
// block is read in place; any other is read into memory first.
HRESULT decodeStream(IStream* stream, Picture* out) {
  STATSTG stat;
  ULARGE_INTEGER position;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position)))
    return E_FAIL;
  const uint64_t size = stat.cbSize.QuadPart;
  const uint64_t start = std::min(position.QuadPart, size);
  if (size - start > SIZE_MAX) return E_OUTOFMEMORY;
  const size_t count = static_cast<size_t>(size - start);

  HGLOBAL block = nullptr;
  if (SUCCEEDED(GetHGlobalFromStream(stream, &block))) {
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) return E_FAIL;  // an empty block, or no lock
    const HRESULT hr =
        win32::imaging::decodeImage(Bytes{bytes + start, count}, out);
    GlobalUnlock(block);
    return hr;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  size_t got = 0;
  while (got < count) {
    ULONG read = 0;
    const ULONG chunk =
        static_cast<ULONG>(std::min<size_t>(count - got, 1u << 30));
    if (FAILED(stream->Read(bytes.data() + got, chunk, &read)) || read == 0)
      break;
    got += read;
  }
  return win32::imaging::decodeImage(Bytes{bytes.data(), got}, out);
}

}  // namespace

namespace win32 {
int liveImageCount() { return liveImages; }
}  // namespace win32

namespace ATL {

struct CImage::Bitmap {
  Picture picture;
};

CImage::CImage() throw() : m_bitmap(nullptr) {}

CImage::~CImage() throw() { Destroy(); }

void CImage::Destroy() throw() {
  if (m_bitmap == nullptr) return;
  delete m_bitmap;
  m_bitmap = nullptr;
  --liveImages;
}

HRESULT CImage::Load(IStream* pStream) throw() {
  Destroy();
  if (pStream == nullptr) return E_POINTER;
  auto* bitmap = new (std::nothrow) Bitmap;
  if (bitmap == nullptr) return E_OUTOFMEMORY;
  HRESULT hr;
  try {
    hr = decodeStream(pStream, &bitmap->picture);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete bitmap;
    return hr;
  }
  m_bitmap = bitmap;
  ++liveImages;
  return S_OK;
}

HRESULT CImage::Save(IStream* pStream, REFGUID guidFileType) const throw() {
  if (pStream == nullptr) return E_POINTER;
  if (m_bitmap == nullptr || guidFileType != Gdiplus::ImageFormatJPEG)
    return E_FAIL;
  std::vector<uint8_t> jpeg;
  if (FAILED(win32::imaging::encodeJpeg(m_bitmap->picture, &jpeg)))
    return E_FAIL;
  size_t done = 0;
  while (done < jpeg.size()) {
    ULONG written = 0;
    const ULONG chunk =
        static_cast<ULONG>(std::min<size_t>(jpeg.size() - done, 1u << 30));
    if (FAILED(pStream->Write(jpeg.data() + done, chunk, &written)) ||
        written == 0)
      return E_FAIL;
    done += written;
  }
  return S_OK;
}

HRESULT CImage::Save(LPCWSTR pszFileName, REFGUID guidFileType) const throw() {
  if (pszFileName == nullptr) return E_POINTER;
  // The encoder is chosen by identifier only; GUID_NULL (choose by the
  // extension) finds none, since the module always names the format.
  if (m_bitmap == nullptr || guidFileType != Gdiplus::ImageFormatJPEG)
    return E_FAIL;
  std::vector<uint8_t> jpeg;
  std::string name;
  try {
    if (FAILED(win32::imaging::encodeJpeg(m_bitmap->picture, &jpeg)))
      return E_FAIL;
    name = win32::utf8FromUtf16(pszFileName);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Opened as GDI+ opens it, created or truncated. A write that fails part
  // way leaves what was written (the platform does not say; this is our
  // pick): what the path named, a device or a FIFO included, is never
  // removed.
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return E_FAIL;
  const bool written =
      std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  if (std::fclose(file) != 0 || !written) return E_FAIL;
  return S_OK;
}

bool CImage::IsNull() const throw() { return m_bitmap == nullptr; }
int CImage::GetWidth() const throw() {
  return m_bitmap ? m_bitmap->picture.width : 0;
}
int CImage::GetHeight() const throw() {
  return m_bitmap ? m_bitmap->picture.height : 0;
}
int CImage::GetBPP() const throw() {
  return m_bitmap ? m_bitmap->picture.bitsPerPixel : 0;
}
int CImage::GetPitch() const throw() {
  return m_bitmap ? static_cast<int>(m_bitmap->picture.pitch) : 0;
}
void* CImage::GetBits() throw() {
  return m_bitmap ? m_bitmap->picture.bits.get() : nullptr;
}
const void* CImage::GetBits() const throw() {
  return m_bitmap ? m_bitmap->picture.bits.get() : nullptr;
}
bool CImage::IsIndexed() const throw() {
  return m_bitmap != nullptr && m_bitmap->picture.indexed();
}
int CImage::GetMaxColorTableEntries() const throw() {
  return IsIndexed() ? static_cast<int>(m_bitmap->picture.colorTable.size())
                     : 0;
}
void CImage::GetColorTable(UINT iFirstColor, UINT nColors,
                           RGBQUAD* prgbColors) const throw() {
  if (!IsIndexed() || prgbColors == nullptr) return;
  const auto& table = m_bitmap->picture.colorTable;
  for (UINT i = 0; i < nColors && iFirstColor + i < table.size(); ++i)
    prgbColors[i] = table[iFirstColor + i];
}
bool CImage::HasAlphaChannel() const throw() {
  return m_bitmap != nullptr && m_bitmap->picture.hasAlpha;
}
bool CImage::Is565() const throw() {
  return m_bitmap != nullptr && m_bitmap->picture.rgb565;
}

}  // namespace ATL
