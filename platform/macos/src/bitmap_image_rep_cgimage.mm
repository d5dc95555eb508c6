// -[NSBitmapImageRep initWithCGImage:], which GNUstep's AppKit lacks, over
// the stand-in's images. Built on Linux only: macOS has its own.
#ifdef __APPLE__
#error "macOS has -[NSBitmapImageRep initWithCGImage:] of its own"
#endif

#import <AppKit/AppKit.h>

#import "bitmap_memory.h"
#import "cg_image.h"
#include "stand_in.h"

@implementation NSBitmapImageRep (OmbrixCGImage)

- (instancetype)initWithCGImage:(CGImageRef)cgImage {
  // Only the window server's images are modelled here.
  if (cgImage == nullptr ||
      ![(__bridge id)cgImage isKindOfClass:[OmbrixCGImage class]] ||
      macos::fails("-[NSBitmapImageRep initWithCGImage:]")) {
    [self release];
    return nil;
  }
  OmbrixCGImage* image = (__bridge OmbrixCGImage*)cgImage;
  const size_t rowBytes = [image bytesPerRow];
  const size_t size = rowBytes * [image height];
  // A plane of the image's own layout, in memory the representation owns
  // through its data object: a block a previous bitmap gave back, or one
  // the screen is read into fastest. Nothing clears it first: drawing
  // writes every byte.
  std::shared_ptr<uint8_t> block = macos::bitmapMemory([image source], size);
  unsigned char* planes[5] = {block.get(), nullptr, nullptr, nullptr, nullptr};
  if (block == nullptr) {
    [self release];
    return nil;
  }
  self = [self initWithBitmapDataPlanes:planes
                             pixelsWide:static_cast<NSInteger>([image width])
                             pixelsHigh:static_cast<NSInteger>([image height])
                          bitsPerSample:8
                        samplesPerPixel:4
                               hasAlpha:YES
                               isPlanar:NO
                         colorSpaceName:NSDeviceRGBColorSpace
                           bitmapFormat:NSAlphaFirstBitmapFormat
                            bytesPerRow:static_cast<NSInteger>(rowBytes)
                           bitsPerPixel:32];
  if (self == nil) return nil;
  // GNUstep's representation frees the data object it holds, and only
  // that: the block goes with it.
  [_imageData release];
  _imageData = [[OmbrixBitmapData alloc] initWithBlock:std::move(block)
                                                  size:size];
  unsigned char* pixels = [self bitmapData];
  if (_imageData == nil || pixels != planes[0] ||
      ![image drawInto:pixels stride:rowBytes]) {
    [self release];
    return nil;
  }
  return self;
}

@end
