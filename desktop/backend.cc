#include "backend.h"

#include <cstdlib>
#include <utility>

namespace ombrix {

namespace {

bool unsupported(Failure* failure) {
  *failure = {"ERR_UNSUPPORTED",
              "watching the screen for changes is not built for this "
              "desktop yet"};
  return false;
}

}  // namespace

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

bool Backend::targetArea(const CaptureTarget&, Rect*, Failure* failure) {
  return unsupported(failure);
}

bool Backend::recapture(const Rect&, Image*, Failure* failure) {
  return unsupported(failure);
}

bool DamageFeed::read(const Rect& area, Image* image, Failure* failure) {
  return platformBackend().recapture(area, image, failure);
}

std::unique_ptr<DamageFeed> Backend::damageFeed(Failure* failure) {
  unsupported(failure);
  return nullptr;
}

}  // namespace ombrix
