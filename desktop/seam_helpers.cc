// What every backend's captures share: a failure filled in, a new image's
// block. Apart from backend.cc, whose defaults need a backend, so that the
// backends' own routines link without one (the Wine conformance program).
#include <cstdlib>
#include <string>
#include <utility>

#include "backend.h"

namespace ombrix {

bool fail(Failure* failure, const char* code, std::string message) {
  failure->code = code;
  failure->message = std::move(message);
  return false;
}

bool allocateImage(const Rect& bounds, double scale, Image* image,
                   Failure* failure) {
  const size_t stride = size_t{4} * static_cast<size_t>(bounds.width);
  const size_t size = stride * static_cast<size_t>(bounds.height);
  auto* pixels = static_cast<uint8_t*>(std::calloc(size, 1));
  if (pixels == nullptr) {
    return fail(failure, "ERR_OUT_OF_MEMORY",
                "no memory for a frame of " + std::to_string(size) + " bytes");
  }
  image->pixels = pixels;
  image->size = size;
  image->width = bounds.width;
  image->height = bounds.height;
  image->stride = stride;
  image->bounds = bounds;
  image->scale = scale;
  return true;
}

}  // namespace ombrix
