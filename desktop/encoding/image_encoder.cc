#include "image_encoder.h"

#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

namespace ombrix {

bool encodePng(const RgbaView& image, int compression,
               std::vector<uint8_t>* out, std::string* error) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(
      spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) {
    *error = "the PNG encoder could not be made";
    return false;
  }
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int ret = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (ret == 0) ret = spng_set_ihdr(ctx.get(), &ihdr);
  if (ret == 0) {
    ret = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compression);
  }
  // Rows unfiltered: on screenshots libspng's adaptive filters take five
  // times as long for a file a third smaller (bench/desktop_encode.js).
  if (ret == 0) {
    ret =
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  }
  // Row by row, so that rows may be `stride` apart.
  if (ret == 0) {
    ret = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  }
  const size_t rowBytes = size_t{4} * static_cast<size_t>(image.width);
  for (int32_t y = 0; ret == 0 && y < image.height; ++y) {
    ret = spng_encode_row(ctx.get(),
                          image.pixels + static_cast<size_t>(y) * image.stride,
                          rowBytes);
  }
  if (ret == SPNG_EOI) ret = 0;
  size_t size = 0;
  void* png = ret == 0 ? spng_get_png_buffer(ctx.get(), &size, &ret) : nullptr;
  if (png == nullptr) {
    *error = std::string("the PNG encoder failed: ") + spng_strerror(ret);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(png);
  out->assign(bytes, bytes + size);
  std::free(png);
  return true;
}

bool encodeJpeg(const RgbaView& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) {
    *error = "the JPEG encoder could not be made";
    return false;
  }
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int ret = tjCompress2(tj, image.pixels, image.width,
                              static_cast<int>(image.stride), image.height,
                              TJPF_RGBA, &jpeg, &size, TJSAMP_420, quality, 0);
  if (ret != 0) {
    *error = std::string("the JPEG encoder failed: ") + tjGetErrorStr2(tj);
  } else {
    out->assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(tj);
  return ret == 0;
}

}  // namespace ombrix
