// The object behind a CGImageRef made by CGImageCreate: the caller's pixels
// through a data provider.
#pragma once

#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>

@interface OmbrixDataProvider : NSObject {
 @public
  void* info_;
  const void* data_;
  size_t size_;
  CGDataProviderReleaseDataCallback releaseData_;
}
@end

// Counted as "CGImage", like the window server's images.
@interface OmbrixMemoryCGImage : NSObject {
 @private
  OmbrixDataProvider* provider_;  // retained
  size_t width_, height_, bytesPerRow_;
  bool hasAlpha_;
}
- (instancetype)initWithProvider:(OmbrixDataProvider*)provider
                           width:(size_t)width
                          height:(size_t)height
                     bytesPerRow:(size_t)bytesPerRow
                        hasAlpha:(bool)hasAlpha;
- (size_t)width;
- (size_t)height;
- (size_t)bytesPerRow;
// Red, green, blue, alpha (or unused, without alpha), rows top first.
- (const uint8_t*)pixels;
- (bool)hasAlpha;
@end
