// The object behind a CGImageRef.
#pragma once

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

#include <cstddef>
#include <cstdint>

#include "desktop/scene.h"

namespace desktop {
class Source;
}

// Counted as "CGImage"; made only by CGWindowListCreateImage. An area of
// the desktop source, or one window of it, whose pixels are read from the
// source when the image is first drawn, as the window server's images are
// backed by a surface it reads on demand: making one allocates no pixel.
@interface OmbrixCGImage : NSObject {
 @private
  desktop::Source* source_;  // not owned: lives as long as the process
  desktop::Rect area_;
  uint32_t window_;  // 0: what the screen shows over area_
}
- (instancetype)initWithSource:(desktop::Source*)source
                          area:(desktop::Rect)area;
// The window `window` alone, `bounds` its rectangle.
- (instancetype)initWithSource:(desktop::Source*)source
                        window:(uint32_t)window
                        bounds:(desktop::Rect)bounds;
- (size_t)width;
- (size_t)height;
- (size_t)bytesPerRow;
// The source the image reads its pixels from.
- (desktop::Source*)source;
// Writes the pixels, alpha first, into `pixels`: height rows, `stride`
// bytes apart (at least bytesPerRow). False when the display cannot be
// read, or the window is gone or has another size now; the pixels are then
// unspecified.
- (BOOL)drawInto:(uint8_t*)pixels stride:(size_t)stride;
@end
