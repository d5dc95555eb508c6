// NSBitmapImageRep over the stand-in's images.
#include <AppKit/AppKit.h>

#include <cstring>

#include "image.h"
#include "stand_in.h"

// Copies the image's pixels into a buffer the representation owns, so the bitmap does not depend
// on the image afterwards. A null image, a requested fault or a failed allocation releases the
// receiver and returns null.
NSBitmapImageRep* NSBitmapImageRep::initWithCGImage_(CGImageRef image) {
  if (image == nullptr ||
      macos::fails("-[NSBitmapImageRep initWithCGImage:]")) {
    release();
    return nullptr;
  }
  const macos::Image* source = macos::Image::of(image);
  const size_t size = source->pixels.size();
  bytes_.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (!bytes_) {
    release();
    return nullptr;
  }
  std::memcpy(bytes_.get(), source->pixels.data(), size);
  bytesPerPlane_ = static_cast<NSInteger>(size);
  return this;
}
