// -[NSBitmapImageRep initWithCGImage:], which GNUstep's AppKit lacks, over
// the stand-in's images. Built on Linux only: macOS has its own.
#ifdef __APPLE__
#error "macOS has -[NSBitmapImageRep initWithCGImage:] of its own"
#endif

#import <AppKit/AppKit.h>

#import "cg_image.h"
#include "stand_in.h"

@implementation NSBitmapImageRep (OmbrixCGImage)

- (instancetype)initWithCGImage:(CGImageRef)cgImage {
  if (cgImage == nullptr ||
      macos::fails("-[NSBitmapImageRep initWithCGImage:]")) {
    [self release];
    return nil;
  }
  OmbrixCGImage* image = (__bridge OmbrixCGImage*)cgImage;
  // A plane of the image's own layout, allocated by the representation.
  self =
      [self initWithBitmapDataPlanes:nullptr
                          pixelsWide:static_cast<NSInteger>([image width])
                          pixelsHigh:static_cast<NSInteger>([image height])
                       bitsPerSample:8
                     samplesPerPixel:4
                            hasAlpha:YES
                            isPlanar:NO
                      colorSpaceName:NSDeviceRGBColorSpace
                        bitmapFormat:NSAlphaFirstBitmapFormat
                         bytesPerRow:static_cast<NSInteger>([image bytesPerRow])
                        bitsPerPixel:32];
  if (self == nil) return nil;
  unsigned char* pixels = [self bitmapData];
  if (pixels == nullptr) {
    [self release];
    return nil;
  }
  if (![image drawInto:pixels stride:static_cast<size_t>([self bytesPerRow])]) {
    [self release];
    return nil;
  }
  return self;
}

@end
