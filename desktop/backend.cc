#include "backend.h"

namespace ombrix {

namespace {

bool unsupported(Failure* failure) {
  *failure = {"ERR_UNSUPPORTED",
              "watching the screen for changes is not built for this "
              "desktop yet"};
  return false;
}

}  // namespace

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
