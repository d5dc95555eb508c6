/*
 * Compresses RGBA pixels to JPEG with TurboJPEG and copies the result into the caller's vector.
 */
#include "image_encoder.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

namespace ombrix {

bool encodeJpeg(const RgbaView& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) {
    *error = "the JPEG encoder could not be made";
    return false;
  }
  // Left null so that tjCompress2 allocates the output itself and grows it as needed.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int ret = tjCompress2(tj, image.pixels, image.width,
                              static_cast<int>(image.stride), image.height,
                              TJPF_RGBA, &jpeg, &size, TJSAMP_420, quality, 0);
  // The error text is read while the handle still exists.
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
