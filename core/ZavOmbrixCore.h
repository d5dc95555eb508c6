// The core's one Foundation class, which alone talks to the window server,
// and the free functions that the C++ side calls it through.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <cstdint>
#include <string>

#include "WindowBounds.h"

@interface ZavOmbrixCore : NSObject
// Captures the whole screen into a new bitmap representation. On success
// stores the address of its pixel block in *data and the representation
// itself in *owner (a reference the caller gives up with release, which
// frees the block), and returns the block's byte count, the
// representation's bytesPerPlane. Returns kCaptureTooLarge, making no
// bitmap, when it would hold more than `maxBytes` bytes, and
// kCaptureFailed when there is no image or no representation; it stores
// nothing then.
- (int64_t)createScreenShot:(unsigned char**)data
                      owner:(NSBitmapImageRep**)owner
                   maxBytes:(int64_t)maxBytes;

// The window walk; see OmbrixCore::getDesktopWindowBounds.
- (WindowList)getDesktopWindowBounds;
@end

// Each writes a start and an end line to standard output around one
// ZavOmbrixCore object and its one message, which runs under @try: an
// Objective-C exception, or a C++ one, is caught there and named in
// *failure.
WindowList c_getDesktopWindowBounds(std::string* failure);
// As OmbrixCore::captureScreen; kCaptureFailed also when no ZavOmbrixCore
// can be made.
int64_t c_captureScreen(unsigned char** data, void** owner, int64_t maxBytes,
                        std::string* failure);
// Gives up a reference stored by c_captureScreen; null is allowed.
void c_releaseScreenShot(void* owner);

// Double to integer by truncation toward zero; NaN gives 0 and values
// beyond the range of int64_t its nearest end.
int64_t truncateToInt64(double value);
