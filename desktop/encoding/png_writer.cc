// PNG encoding: each row "Up" filtered as it is compressed into one zlib
// stream (zlib's run-length strategy: a screenshot's flat areas and
// repeated rows become runs, found without any hash search), written as
// IHDR, one IDAT, IEND. No copy of the image is made.
#include <zlib.h>

#include <cstring>
#include <new>

#include "image_encoder.h"

namespace ombrix {
namespace {

void putBigEndian(uint32_t value, uint8_t* to) {
  to[0] = static_cast<uint8_t>(value >> 24);
  to[1] = static_cast<uint8_t>(value >> 16);
  to[2] = static_cast<uint8_t>(value >> 8);
  to[3] = static_cast<uint8_t>(value);
}

// Writes the length, type and CRC of the chunk at `start` of `out`, whose
// data runs to the end of `out`.
void finishChunk(std::vector<uint8_t>* out, size_t start, const char* type) {
  const size_t size = out->size() - start - 8;
  uint8_t* chunk = out->data() + start;
  putBigEndian(static_cast<uint32_t>(size), chunk);
  std::memcpy(chunk + 4, type, 4);
  const uLong crc = crc32(0, chunk + 4, static_cast<uInt>(4 + size));
  const size_t end = out->size();
  out->resize(end + 4);
  putBigEndian(static_cast<uint32_t>(crc), out->data() + end);
}

// Row `y` of `image` as PNG stores it: its filter type, then the bytes.
// "Up" (the difference from the row above; the first row unfiltered):
// flat areas and rows that repeat the one above become zeros.
void filterRow(const RgbaView& image, int32_t y, uint8_t* to) {
  const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
  const uint8_t* row = image.pixels + static_cast<size_t>(y) * image.stride;
  if (y == 0) {
    to[0] = 0;
    std::memcpy(to + 1, row, rowBytes);
    return;
  }
  to[0] = 2;
  const uint8_t* above = row - image.stride;
  for (size_t i = 0; i < rowBytes; ++i) {
    to[1 + i] = static_cast<uint8_t>(row[i] - above[i]);
  }
}

}  // namespace

bool encodePng(const RgbaView& image, int compression,
               std::vector<uint8_t>* out, std::string* error) {
  z_stream z{};
  if (deflateInit2(&z, compression, Z_DEFLATED, 15, 8,
                   compression == 0 ? Z_DEFAULT_STRATEGY : Z_RLE) != Z_OK) {
    *error = "the PNG encoder could not be made";
    return false;
  }
  static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        '\r', '\n', 0x1a, '\n'};
  const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
  try {
    out->assign(kSignature, kSignature + 8);
    out->resize(8 + 8 + 13);
    uint8_t* header = out->data() + 16;
    putBigEndian(static_cast<uint32_t>(image.width), header);
    putBigEndian(static_cast<uint32_t>(image.height), header + 4);
    header[8] = 8;   // bits per channel
    header[9] = 6;   // red, green, blue, alpha
    header[10] = 0;  // deflate
    header[11] = 0;  // the five row filters
    header[12] = 0;  // not interlaced
    finishChunk(out, 8, "IHDR");

    const size_t idat = out->size();
    out->resize(idat + 8 + 65536);
    std::vector<uint8_t> row(rowBytes + 1);
    size_t written = idat + 8;
    int ret = Z_OK;
    for (int32_t y = 0; y <= image.height && ret == Z_OK; ++y) {
      const bool last = y == image.height;
      if (!last) filterRow(image, y, row.data());
      z.next_in = last ? nullptr : row.data();
      z.avail_in = last ? 0 : static_cast<uInt>(row.size());
      do {
        if (out->size() - written < 4096) out->resize(out->size() * 2);
        z.next_out = out->data() + written;
        z.avail_out = static_cast<uInt>(out->size() - written);
        ret = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        written = out->size() - z.avail_out;
      } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0 || last));
      if (ret == Z_BUF_ERROR) ret = Z_OK;
    }
    deflateEnd(&z);
    if (ret != Z_STREAM_END) {
      *error = "the PNG encoder failed: zlib error " + std::to_string(ret);
      return false;
    }
    out->resize(written);
    finishChunk(out, idat, "IDAT");
    const size_t end = out->size();
    out->resize(end + 8);
    finishChunk(out, end, "IEND");
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    throw;
  }
  return true;
}

}  // namespace ombrix
