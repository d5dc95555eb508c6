// The object behind a CGImageRef.
#pragma once

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <cstddef>
#include <cstdint>

namespace desktop {
struct Scene;
struct Rect;
}  // namespace desktop

// Counted as "CGImage"; made only by CGWindowListCreateImage. Holds what the
// screen showed when it was made and composes its pixels when they are
// read, so that making one allocates no pixel.
@interface OmbrixCGImage : NSObject {
 @private
  desktop::Scene* scene_;  // owned
  int32_t left_, top_;
  size_t width_, height_;
}
// Takes `scene` (made with new) and the area of it the image shows.
- (instancetype)initWithScene:(desktop::Scene*)scene area:(desktop::Rect)area;
- (size_t)width;
- (size_t)height;
- (size_t)bytesPerRow;
// Writes the pixels, alpha first, into `pixels`: height rows, `stride`
// bytes apart (at least bytesPerRow).
- (void)drawInto:(uint8_t*)pixels stride:(size_t)stride;
@end
