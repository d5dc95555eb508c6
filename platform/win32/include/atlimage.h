// ATL's CImage: a device-independent bitmap that decodes itself from a
// stream and writes itself through an image encoder.
//
// The stand-in's decoders read BMP (1, 4, 8, 16, 24 and 32 bits, bottom-up
// and top-down, uncompressed or with bit-field masks), GIF (the first
// frame on the logical screen), JPEG (greyscale, YCbCr, RGB, CMYK), PNG
// (every bit depth and colour type) and TIFF (the first page). The only
// encoder is JPEG: baseline, quality 75, 4:2:0 chroma subsampling.
//
// A decoded picture is held by its source's pixel format:
//   - any format with alpha: 32 bits, non-premultiplied B,G,R,A, alpha flag
//     set (an indexed source's palette alpha does not count);
//   - 1, 4 or 8 bits indexed, 16 bits 5-5-5 or 5-6-5, 24 bits, 32 bits
//     without alpha: as they are; indexed images keep the source palette's
//     colours, without alpha, as their colour table;
//   - anything else (16-bit grey, 48 or 64 bits, CMYK, other bit fields):
//     32 bits B,G,R,x, no alpha.
// Rows are held top row first, GetPitch() bytes apart (a positive multiple
// of 4). A picture whose width × height exceeds 2^28 pixels is refused
// before any memory is taken for it.
#pragma once

#include "gdiplus.h"
#include "objidl.h"
#include "windows.h"

namespace ATL {

class CImage {
 public:
  CImage() throw();
  ~CImage() throw();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Decodes the stream from its current position to its end, replacing
  // what the image held. S_OK; E_FAIL when the bytes are no image the
  // decoders read (unknown, truncated or corrupt data, a picture over the
  // size limit, an indexed picture without palette); E_OUTOFMEMORY when
  // the picture cannot be allocated. On failure the image is empty. The
  // stream is not needed after the call.
  HRESULT Load(IStream* pStream) throw();

  // Encodes the image with the encoder of `guidFileType` and writes it to
  // the file named by the UTF-16 path (turned into a UTF-8 file name). The
  // encoder is chosen by the identifier alone, never by the extension; only
  // Gdiplus::ImageFormatJPEG has one. The file is opened (created or
  // truncated) only once the whole encoded image is in memory; a write that
  // fails leaves what it wrote. S_OK, or E_FAIL (empty image, no encoder,
  // encoding or writing failed).
  HRESULT Save(LPCWSTR pszFileName, REFGUID guidFileType = GUID_NULL) const
      throw();

  // As above, writing the encoded image to `pStream` at its position.
  HRESULT Save(IStream* pStream, REFGUID guidFileType) const throw();

  void Destroy() throw();
  bool IsNull() const throw();
  int GetWidth() const throw();
  int GetHeight() const throw();
  int GetBPP() const throw();
  int GetPitch() const throw();
  // The top row's first byte; null for an empty image.
  void* GetBits() throw();
  const void* GetBits() const throw();
  bool IsIndexed() const throw();
  // 2^bpp for an indexed image (entries past the source palette are
  // black), otherwise 0.
  int GetMaxColorTableEntries() const throw();
  void GetColorTable(UINT iFirstColor, UINT nColors, RGBQUAD* prgbColors) const
      throw();
  // Whether the held pixels carry alpha (the image's alpha flag).
  bool HasAlphaChannel() const throw();
  // For 16-bit images: whether the pixels are 5-6-5 rather than 5-5-5.
  bool Is565() const throw();

  struct Bitmap;  // the stand-in's pixels

 private:
  Bitmap* m_bitmap;
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
