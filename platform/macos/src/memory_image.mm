// Images over the caller's memory: colour spaces, data providers and
// CGImageCreate.
#import "memory_image.h"

#include "stand_in.h"

@interface OmbrixColorSpace : NSObject
@end
@implementation OmbrixColorSpace
@end

@implementation OmbrixDataProvider
- (void)dealloc {
  if (releaseData_ != nullptr) releaseData_(info_, data_, size_);
  [super dealloc];
}
@end

@implementation OmbrixMemoryCGImage

- (instancetype)initWithProvider:(OmbrixDataProvider*)provider
                           width:(size_t)width
                          height:(size_t)height
                     bytesPerRow:(size_t)bytesPerRow
                        hasAlpha:(bool)hasAlpha {
  self = [super init];
  if (self == nil) return nil;
  provider_ = [provider retain];
  width_ = width;
  height_ = height;
  bytesPerRow_ = bytesPerRow;
  hasAlpha_ = hasAlpha;
  macos::countAllocation("CGImage");
  return self;
}

- (void)dealloc {
  [provider_ release];
  macos::countDeallocation("CGImage");
  [super dealloc];
}

- (size_t)width {
  return width_;
}
- (size_t)height {
  return height_;
}
- (size_t)bytesPerRow {
  return bytesPerRow_;
}
- (const uint8_t*)pixels {
  return static_cast<const uint8_t*>(provider_->data_);
}
- (bool)hasAlpha {
  return hasAlpha_;
}

@end

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) {
  return (__bridge CGColorSpaceRef)[[OmbrixColorSpace alloc] init];
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
  [(__bridge id)space release];
}

CGDataProviderRef CGDataProviderCreateWithData(
    void* info, const void* data, size_t size,
    CGDataProviderReleaseDataCallback releaseData) {
  OmbrixDataProvider* provider = [[OmbrixDataProvider alloc] init];
  if (provider == nil) return nullptr;
  provider->info_ = info;
  provider->data_ = data;
  provider->size_ = size;
  provider->releaseData_ = releaseData;
  return (__bridge CGDataProviderRef)provider;
}

void CGDataProviderRelease(CGDataProviderRef provider) {
  [(__bridge id)provider release];
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent,
                         size_t bitsPerPixel, size_t bytesPerRow,
                         CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                         CGDataProviderRef provider, const CGFloat* decode,
                         bool /*shouldInterpolate*/,
                         CGColorRenderingIntent /*intent*/) {
  OmbrixDataProvider* p = (__bridge OmbrixDataProvider*)provider;
  if (p == nil || space == nullptr || decode != nullptr || width == 0 ||
      height == 0 || bitsPerComponent != 8 || bitsPerPixel != 32 ||
      (bitmapInfo != kCGImageAlphaLast &&
       bitmapInfo != kCGImageAlphaNoneSkipLast) ||
      bytesPerRow / 4 < width || p->data_ == nullptr ||
      p->size_ / bytesPerRow < height) {
    return nullptr;
  }
  OmbrixMemoryCGImage* image = [OmbrixMemoryCGImage alloc];
  if (image == nil) return nullptr;
  return (__bridge CGImageRef)
      [image initWithProvider:p
                        width:width
                       height:height
                  bytesPerRow:bytesPerRow
                     hasAlpha:bitmapInfo == kCGImageAlphaLast];
}
