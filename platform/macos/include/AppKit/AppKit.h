// GNUstep's AppKit, with the calls ombrix needs that GNUstep lacks:
// -[NSBitmapImageRep initWithCGImage:], which the stand-in adds in a
// category, and -[NSScreen localizedName], which its screens answer. Only the Linux build sees this header; on macOS the SDK's
// AppKit declares the initialiser itself.
#pragma once

#include_next <AppKit/AppKit.h>

#include <CoreGraphics/CoreGraphics.h>

@interface NSBitmapImageRep (OmbrixCGImage)
// A new representation holding a copy of the image's pixels, in the
// image's layout (32 bits a pixel, alpha first, 4 x width bytes a row,
// rows top to bottom). Fails, releasing the object and returning nil, for
// a null image, when the pixels cannot be had, and under the fault
// "-[NSBitmapImageRep initWithCGImage:]".
- (instancetype)initWithCGImage:(CGImageRef)cgImage;
@end

@interface NSScreen (OmbrixLocalizedName)
// The display's name as the user sees it ("Built-in Retina Display").
- (NSString*)localizedName;
@end
