// ATL's CImage for the cross build, which has no ATL: the part the module
// uses (decode from a stream, write through an encoder chosen by its format
// identifier), over the GDI+ flat API, so that saveImageToFile runs over
// the platform's own global memory, streams and codecs.
//
// A decoded picture is held as plain pixels, 32 bits each: non-premultiplied
// B,G,R,A for sources with alpha, B,G,R,x for all others. ATL keeps
// GDI-compatible formats at their own depth; for the JPEG written the two
// come to the same pixels.
//
// GDI+ is started by the first image that needs it and shut down when the
// last image in the process is destroyed.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <vector>

namespace ATL {

class CImage {
 public:
  CImage() noexcept;
  ~CImage() noexcept;
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Decodes the stream with GDI+'s decoders, replacing what the image held.
  // S_OK; E_FAIL when GDI+ cannot be started or makes no image of the
  // bytes, or the picture is too large to hold; E_OUTOFMEMORY when its
  // pixels cannot be allocated or read. The stream is not needed after the
  // call.
  HRESULT Load(IStream* stream) noexcept;

  // Writes the image to the file at `path` with the first installed
  // encoder whose format identifier is `fileType`, with its default
  // settings. S_OK, or E_FAIL (empty image, no such encoder, the write
  // failed).
  HRESULT Save(LPCWSTR path, REFGUID fileType) const noexcept;

  void Destroy() noexcept;
  bool IsNull() const noexcept;
  int GetWidth() const noexcept;
  int GetHeight() const noexcept;
  bool HasAlphaChannel() const noexcept;

 private:
  bool startGdiplus() const noexcept;

  int m_width = 0;
  int m_height = 0;
  bool m_hasAlpha = false;
  std::vector<BYTE> m_pixels;  // rows top first, 4 × width bytes each
};

}  // namespace ATL

using namespace ATL;
