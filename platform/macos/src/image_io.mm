// ImageIO's image destinations over the codecs the project already uses:
// PNG through libpng, JPEG through libjpeg-turbo.
#import <Foundation/Foundation.h>
#import <ImageIO/ImageIO.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <vector>

#import "memory_image.h"
#include "stand_in.h"

const CFStringRef kCGImageDestinationLossyCompressionQuality =
    (__bridge CFStringRef) @"kCGImageDestinationLossyCompressionQuality";

namespace {

// The quality a JPEG gets when the image's properties give none: 0.75, a
// value picked for the model (the platform does not document its own).
constexpr double kDefaultQuality = 0.75;

void appendPng(png_structp png, png_bytep bytes, png_size_t size) {
  [(__bridge NSMutableData*)png_get_io_ptr(png) appendBytes:bytes length:size];
}

void flushPng(png_structp) {}

// 8-bit RGBA (RGB for an image without alpha), zlib's default level, rows
// unfiltered.
bool writePng(OmbrixMemoryCGImage* image, NSMutableData* out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, (__bridge void*)out, appendPng, flushPng);
  const bool alpha = [image hasAlpha];
  png_set_IHDR(png, info, static_cast<png_uint_32>([image width]),
               static_cast<png_uint_32>([image height]), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // Without alpha the fourth byte of each pixel is dropped.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const uint8_t* row = [image pixels];
  for (size_t y = 0; y < [image height]; ++y, row += [image bytesPerRow]) {
    png_write_row(png, const_cast<png_bytep>(row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Baseline, 4:2:0, alpha dropped.
bool writeJpeg(OmbrixMemoryCGImage* image, double quality, NSMutableData* out) {
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int q =
      std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  const int result = tjCompress2(
      encoder, [image pixels], static_cast<int>([image width]),
      static_cast<int>([image bytesPerRow]), static_cast<int>([image height]),
      TJPF_RGBX, &jpeg, &size, TJSAMP_420, q, 0);
  if (result == 0) [out appendBytes:jpeg length:size];
  tjFree(jpeg);
  tjDestroy(encoder);
  return result == 0;
}

}  // namespace

@interface OmbrixImageDestination : NSObject {
 @public
  NSMutableData* data_;  // retained
  bool jpeg_;
  OmbrixMemoryCGImage* image_;  // retained once added
  double quality_;
  bool finalized_;
}
@end

@implementation OmbrixImageDestination
- (void)dealloc {
  [image_ release];
  [data_ release];
  [super dealloc];
}
@end

CGImageDestinationRef CGImageDestinationCreateWithData(CFMutableDataRef data,
                                                       CFStringRef type,
                                                       size_t count,
                                                       CFDictionaryRef) {
  NSString* name = (__bridge NSString*)type;
  const bool png = [name isEqualToString:@"public.png"];
  const bool jpeg = [name isEqualToString:@"public.jpeg"];
  if (data == nullptr || count != 1 || !(png || jpeg) ||
      macos::fails("CGImageDestinationCreateWithData")) {
    return nullptr;
  }
  OmbrixImageDestination* d = [[OmbrixImageDestination alloc] init];
  if (d == nil) return nullptr;
  d->data_ = [(__bridge NSMutableData*)data retain];
  d->jpeg_ = jpeg;
  d->quality_ = kDefaultQuality;
  return (__bridge CGImageDestinationRef)d;
}

void CGImageDestinationAddImage(CGImageDestinationRef destination,
                                CGImageRef image, CFDictionaryRef properties) {
  OmbrixImageDestination* d = (__bridge OmbrixImageDestination*)destination;
  id added = (__bridge id)image;
  // Only images over memory are modelled here.
  if (d == nil || d->image_ != nil ||
      ![added isKindOfClass:[OmbrixMemoryCGImage class]]) {
    return;
  }
  d->image_ = [added retain];
  id quality = [(__bridge NSDictionary*)properties
      objectForKey:(__bridge NSString*)
                       kCGImageDestinationLossyCompressionQuality];
  if ([quality isKindOfClass:[NSNumber class]]) {
    d->quality_ = std::clamp([quality doubleValue], 0.0, 1.0);
  }
}

bool CGImageDestinationFinalize(CGImageDestinationRef destination) {
  OmbrixImageDestination* d = (__bridge OmbrixImageDestination*)destination;
  if (d == nil || d->image_ == nil || d->finalized_ ||
      macos::fails("CGImageDestinationFinalize")) {
    return false;
  }
  d->finalized_ = true;
  return d->jpeg_ ? writeJpeg(d->image_, d->quality_, d->data_)
                  : writePng(d->image_, d->data_);
}
