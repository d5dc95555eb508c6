// AppKit, as far as ombrix uses it: a bitmap representation of an image.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>

#include <memory>

#define APPKIT_EXTERN __attribute__((visibility("default")))

class APPKIT_EXTERN NSBitmapImageRep : public NSObject {
  NS_OBJECT_CLASS(NSBitmapImageRep);

 public:
  // Copies the pixels of `image` into the representation's own block, in
  // the image's layout (4 bytes a pixel, alpha first, rows top to bottom,
  // no padding). Fails, releasing the object and returning null, for a
  // null image, when the block cannot be had, and under the fault
  // "-[NSBitmapImageRep initWithCGImage:]".
  NSBitmapImageRep* initWithCGImage_(CGImageRef image);

  // The address of the pixel bytes, owned by the representation and valid
  // while it lives.
  unsigned char* bitmapData() const { return bytes_.get(); }
  // The byte count of its one plane: the whole bitmap, 4 × width × height.
  NSInteger bytesPerPlane() const { return bytesPerPlane_; }

 private:
  NSBitmapImageRep() = default;
  std::unique_ptr<unsigned char[]> bytes_;
  NSInteger bytesPerPlane_ = 0;
};
