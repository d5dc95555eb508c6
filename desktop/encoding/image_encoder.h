// PNG and JPEG encoding of RGBA images in memory, with Debian's libraries
// (zlib, TurboJPEG), for every platform that has no better encoder of
// its own. Plain C++: no JavaScript, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

// `height` rows of `stride` bytes (at least 4 × width), top row first, each
// pixel red, green, blue, alpha. The caller keeps the bytes alive and
// unchanged during the call.
struct RgbaView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  size_t stride = 0;
};

// A PNG of 8-bit RGBA; `compression` zlib's level, 0 (none) to 9. False with
// *error set when the encoder fails; std::bad_alloc when memory runs out.
bool encodePng(const RgbaView& image, int compression,
               std::vector<uint8_t>* out, std::string* error);

// A baseline JPEG of the colour (alpha dropped), 4:2:0 subsampled;
// `quality` 1 to 100.
bool encodeJpeg(const RgbaView& image, int quality, std::vector<uint8_t>* out,
                std::string* error);

}  // namespace ombrix
