// PNG and JPEG encoding through ImageIO, the system's own encoders, in
// place of the shared libspng/TurboJPEG ones.
#import <CoreGraphics/CoreGraphics.h>
#import <Foundation/Foundation.h>
#import <ImageIO/ImageIO.h>

#include "../encoding/image_encoder.h"

namespace ombrix {
namespace {

// Encodes `image` as `type` ("public.png", "public.jpeg") with `properties`
// (may be null) into *out.
bool encodeWithImageIO(const RgbaView& image, CFStringRef type,
                       NSDictionary* properties, bool keepAlpha,
                       std::vector<uint8_t>* out, std::string* error) {
  const size_t size = image.stride * static_cast<size_t>(image.height);
  bool done = false;
  @autoreleasepool {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // The pixels stay the caller's: the provider frees nothing.
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, image.pixels, size, nullptr);
    CGImageRef cgImage = nullptr;
    if (space != nullptr && provider != nullptr) {
      cgImage = CGImageCreate(
          static_cast<size_t>(image.width), static_cast<size_t>(image.height),
          8, 32, image.stride, space,
          keepAlpha ? kCGImageAlphaLast : kCGImageAlphaNoneSkipLast, provider,
          nullptr, false, kCGRenderingIntentDefault);
    }
    CFMutableDataRef data = CFDataCreateMutable(kCFAllocatorDefault, 0);
    CGImageDestinationRef destination =
        data != nullptr && cgImage != nullptr
            ? CGImageDestinationCreateWithData(data, type, 1, nullptr)
            : nullptr;
    if (destination != nullptr) {
      CGImageDestinationAddImage(destination, cgImage,
                                 (__bridge CFDictionaryRef)properties);
      done = CGImageDestinationFinalize(destination);
      CFRelease(destination);
    }
    if (done) {
      const uint8_t* bytes = CFDataGetBytePtr(data);
      out->assign(bytes, bytes + CFDataGetLength(data));
    }
    if (data != nullptr) CFRelease(data);
    if (cgImage != nullptr) CGImageRelease(cgImage);
    if (provider != nullptr) CGDataProviderRelease(provider);
    if (space != nullptr) CGColorSpaceRelease(space);
  }
  if (!done) *error = "ImageIO could not encode the image";
  return done;
}

}  // namespace

// ImageIO has no setting for zlib's level: `compression` is not used.
bool encodePng(const RgbaView& image, int /*compression*/,
               std::vector<uint8_t>* out, std::string* error) {
  return encodeWithImageIO(image, (__bridge CFStringRef) @"public.png", nil,
                           true, out, error);
}

bool encodeJpeg(const RgbaView& image, int quality, std::vector<uint8_t>* out,
                std::string* error) {
  NSDictionary* properties = @{
    (__bridge NSString*)
    kCGImageDestinationLossyCompressionQuality : @(quality / 100.0)
  };
  return encodeWithImageIO(image, (__bridge CFStringRef) @"public.jpeg",
                           properties, false, out, error);
}

}  // namespace ombrix
