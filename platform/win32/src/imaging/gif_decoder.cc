// GIF through giflib: the first frame, drawn on the logical screen. giflib
// reports errors by return codes.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "picture.h"

namespace win32::imaging {

namespace {

// Decodes the first image of a GIF from memory into an 8-bit indexed picture. giflib pulls its
// input through readGif, which advances the position kept in GifSource; records are then walked
// until an image descriptor turns up, with the transparent index noted on the way. The canvas is
// filled before the frame's rows are clipped and copied onto it. The source must outlive the
// giflib handle, so it is declared first and destroyed last.
struct GifSource {
  Bytes in;
  size_t position = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // Clamped to what remains, so position cannot pass the size. At the end giflib gets fewer bytes
  // than it asked for and reports an error.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)),
                                    source->in.size - source->position);
  std::memcpy(out, source->in.data + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

// Closes the handle on every way out of the reader, early returns and exceptions included; the
// close error is dropped.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error;
    DGifCloseFile(gif, &error);
  }
};

// Skips an extension block, noting the transparent colour of a graphic
// control extension.
bool readExtension(GifFileType* gif, int* transparent) {
  int code;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    // block[0] is the sub-block's length, so at least 4 is needed before block[4] may be read. Bit
    // 0 of the flags says whether the transparent index counts.
    if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 && (block[1] & 1) != 0)
      *transparent = block[4];
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    code = 0;  // only the first sub-block holds the control data
  }
  return true;
}

HRESULT readFirstFrame(Bytes in, Picture* out) {
  GifSource source{in, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(
      DGifOpen(&source, readGif, &error));
  if (!gif) return E_FAIL;

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return E_FAIL;
    if (record == TERMINATE_RECORD_TYPE) return E_FAIL;  // no frame
    if (record == EXTENSION_RECORD_TYPE) {
      if (!readExtension(gif.get(), &transparent)) return E_FAIL;
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) != GIF_OK) return E_FAIL;

  const GifImageDesc& frame = gif->Image;
  // The frame's own colours win over the screen's shared table.
  const ColorMapObject* colors =
      frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->ColorCount <= 0 || colors->ColorCount > 256)
    return E_FAIL;
  if (frame.Width <= 0 || frame.Height <= 0) return E_FAIL;
  const int64_t width = gif->SWidth > 0 ? gif->SWidth : frame.Width;
  const int64_t height = gif->SHeight > 0 ? gif->SHeight : frame.Height;
  // The frame is checked apart from the screen, which allocatePicture limits: a frame may be
  // larger than its screen, and its size sets the decoding work and the buffers below.
  if (static_cast<uint64_t>(frame.Width) * static_cast<uint64_t>(frame.Height) >
      maxPixels())
    return E_FAIL;
  HRESULT hr = allocatePicture(out, width, height, 8);
  if (FAILED(hr)) return hr;
  for (int i = 0; i < colors->ColorCount; ++i) {
    const GifColorType& c = colors->Colors[i];
    out->colorTable[i] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
  }
  // Pixels the frame does not cover show the transparent index if one was noted, else the
  // background index.
  const int fill = transparent >= 0 ? transparent : gif->SBackGroundColor;
  for (int y = 0; y < out->height; ++y)
    std::memset(out->row(y), fill & 0xFF, static_cast<size_t>(out->width));

  // Rows arrive in file order; interlaced files send every 8th row from 0,
  // every 8th from 4, every 4th from 2 and every 2nd from 1.
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  std::vector<int> order;
  order.reserve(static_cast<size_t>(frame.Height));
  if (frame.Interlace) {
    // For a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < frame.Height; y += steps[pass])
        order.push_back(y);
  } else {
    for (int y = 0; y < frame.Height; ++y) order.push_back(y);
  }
  for (int y : order) {
    // Each row is decoded even if it falls off the screen, because the compressed data can only be
    // read in sequence.
    if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK)
      return E_FAIL;
    const int64_t row = int64_t{frame.Top} + y;
    if (row < 0 || row >= out->height) continue;
    const int64_t left = frame.Left;
    const int64_t from = std::max<int64_t>(0, -left);
    // Clips to the screen's columns: a frame 8 wide at left 4 on a screen 10 wide copies columns 0
    // to 5, as to = min(8, 10 - 4) = 6.
    const int64_t to = std::min<int64_t>(frame.Width, out->width - left);
    if (from < to) {
      std::memcpy(out->row(static_cast<int>(row)) + left + from,
                  line.data() + from, static_cast<size_t>(to - from));
    }
  }
  return S_OK;
}

}  // namespace

HRESULT decodeGif(Bytes in, Picture* out) {
  const HRESULT hr = readFirstFrame(in, out);
  // Drops a picture that was allocated before a later row failed, so no half-drawn frame gets out.
  if (FAILED(hr)) *out = Picture{};
  return hr;
}

}  // namespace win32::imaging
