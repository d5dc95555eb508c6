// The object behind a CGImageRef.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>

#include <cstdint>
#include <vector>

namespace macos {

// Counted as "CGImage"; made only by CGWindowListCreateImage.
class Image : public NSObject {
 public:
  static Image* alloc() { return allocInstance<Image>("CGImage"); }
  const char* objcClassName() const override { return "CGImage"; }
  static const Image* of(CGImageRef ref) { return ns_bridge<Image>(ref); }

  size_t width = 0, height = 0;
  // 4 bytes a pixel: alpha, red, green, blue; rows top to bottom, no gap.
  std::vector<uint8_t> pixels;

 private:
  friend class ::NSObject;
  Image() = default;
};

}  // namespace macos
