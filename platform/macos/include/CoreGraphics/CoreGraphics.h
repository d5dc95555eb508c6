// Core Graphics, as far as ombrix uses it: geometry, the window server's
// window list and its whole-screen image.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <stdbool.h>

#ifdef __cplusplus
#define CG_EXTERN extern "C" __attribute__((visibility("default")))
#else
#define CG_EXTERN extern __attribute__((visibility("default")))
#endif

typedef double CGFloat;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;

// The unbounded rectangle: every point of the plane.
CG_EXTERN const CGRect CGRectInfinite;
CG_EXTERN const CGRect CGRectZero;
// The null rectangle, at infinity and empty; to CGWindowListCreateImage,
// the bounds of the windows it is asked for.
CG_EXTERN const CGRect CGRectNull;

// Reads a rectangle from a dictionary with the numbers "X", "Y", "Width" and
// "Height" (the form of kCGWindowBounds). Returns false, leaving *rect as it
// was, when `dict` or `rect` is null or a number is missing or is not a
// number.
CG_EXTERN bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict,
                                                      CGRect* rect);

typedef uint32_t CGWindowID;
#define kCGNullWindowID ((CGWindowID)0)

// Typed as the SDK types them (CF_OPTIONS, CF_ENUM over uint32_t), so that
// comparisons warn here as they would there.
typedef uint32_t CGWindowListOption;
enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListOptionIncludingWindow = 1 << 3,
};
typedef uint32_t CGWindowImageOption;
enum : CGWindowImageOption {
  kCGWindowImageDefault = 0,
  kCGWindowImageBoundsIgnoreFraming = 1 << 0,  // the window without its shadow
};

// Values of kCGWindowSharingState.
enum CGWindowSharingType : uint32_t {
  kCGWindowSharingNone = 0,
  kCGWindowSharingReadOnly = 1,
  kCGWindowSharingReadWrite = 2
};

// Keys of the window list's dictionaries. A window lacking a value has no
// entry under its key.
CG_EXTERN const CFStringRef kCGWindowNumber;        // NSNumber (CGWindowID)
CG_EXTERN const CFStringRef kCGWindowOwnerPID;      // NSNumber (pid_t)
CG_EXTERN const CFStringRef kCGWindowLayer;         // NSNumber
CG_EXTERN const CFStringRef kCGWindowIsOnscreen;    // NSNumber (boolean)
CG_EXTERN const CFStringRef kCGWindowSharingState;  // NSNumber
CG_EXTERN const CFStringRef kCGWindowName;          // NSString
CG_EXTERN const CFStringRef kCGWindowOwnerName;     // NSString
CG_EXTERN const CFStringRef kCGWindowBounds;        // rectangle dictionary

// A new array (an NSArray of NSDictionary) with one dictionary per window
// on screen (kCGWindowListOptionOnScreenOnly) or per window, shown or not
// (kCGWindowListOptionAll), topmost first; the caller releases it. Only
// those two with kCGNullWindowID are modelled; anything else, like a
// failing window server, gives null.
CG_EXTERN CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                CGWindowID relativeToWindow);

typedef struct CGImage* CGImageRef;

// A new image of the on-screen windows composited over `screenBounds`
// (CGRectInfinite: the whole screen), owned by the caller: 32 bits a pixel,
// alpha first (alpha, red, green, blue in byte order), alpha 255, rows top
// to bottom, 4 x width bytes a row. The window server composes the pixels
// when they are first read; making the image allocates none of them.
// Modelled: kCGWindowListOptionOnScreenOnly with kCGNullWindowID and
// kCGWindowImageDefault; and one window alone, as if nothing covered it
// (kCGWindowListOptionIncludingWindow, its window number, CGRectNull: its
// bounds, kCGWindowImageBoundsIgnoreFraming), in the same layout, one pixel
// a point, its pixels what the desktop gives of that window. Null when the
// area holds no pixel, no window has the number, for anything not
// modelled, or when the window server fails.
CG_EXTERN CGImageRef CGWindowListCreateImage(CGRect screenBounds,
                                             CGWindowListOption listOption,
                                             CGWindowID windowID,
                                             CGWindowImageOption imageOption);

// The image's size in pixels and the length of one of its rows in bytes;
// 0 for null.
CG_EXTERN size_t CGImageGetWidth(CGImageRef image);
CG_EXTERN size_t CGImageGetHeight(CGImageRef image);
CG_EXTERN size_t CGImageGetBytesPerRow(CGImageRef image);

// Gives up a reference to `image`; null is allowed.
CG_EXTERN void CGImageRelease(CGImageRef image);

// Displays. A display's id is a number the window server gives while the
// display is connected.
typedef uint32_t CGDirectDisplayID;
typedef int32_t CGError;
enum : CGError { kCGErrorSuccess = 0, kCGErrorFailure = 1000 };

// The ids of the active displays, the main display first, at most
// `maxDisplays` of them into `activeDisplays` (null: only the count), their
// number into *displayCount.
CG_EXTERN CGError CGGetActiveDisplayList(uint32_t maxDisplays,
                                         CGDirectDisplayID* activeDisplays,
                                         uint32_t* displayCount);
CG_EXTERN CGDirectDisplayID CGMainDisplayID(void);
// The display's place in the global coordinates (points, origin at the top
// left of the main display, y down); CGRectZero for an unknown display.
CG_EXTERN CGRect CGDisplayBounds(CGDirectDisplayID display);
// Degrees clockwise the display is rotated by; 0 for an unknown display.
CG_EXTERN double CGDisplayRotation(CGDirectDisplayID display);

typedef struct CGDisplayMode* CGDisplayModeRef;
// The display's current mode, owned by the caller; null for an unknown
// display.
CG_EXTERN CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
// Hz; 0 where the display does not say (as built-in panels do).
CG_EXTERN double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode);
// The mode's size in device pixels; 0 for null.
CG_EXTERN size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);
CG_EXTERN size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode);
CG_EXTERN void CGDisplayModeRelease(CGDisplayModeRef mode);

// Whether the process may record the screen, asking nobody.
CG_EXTERN bool CGPreflightScreenCaptureAccess(void);

// A new image of what `display` shows over `rect` (in the display's own
// coordinates, points, origin at its top left), in the layout of
// CGWindowListCreateImage's; null for an unknown display, a rectangle
// outside it, or a failing window server.
CG_EXTERN CGImageRef CGDisplayCreateImageForRect(CGDirectDisplayID display,
                                                 CGRect rect);

// Images over the caller's pixels.
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGDataProvider* CGDataProviderRef;
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data,
                                                  size_t size);
typedef uint32_t CGBitmapInfo;
enum : CGBitmapInfo {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGBitmapByteOrderDefault = 0,
};
typedef int32_t CGColorRenderingIntent;
enum : CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };

// The device RGB space, owned by the caller.
CG_EXTERN CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CG_EXTERN void CGColorSpaceRelease(CGColorSpaceRef space);
// `size` bytes at `data`, kept by the caller until `releaseData` (may be
// null) is called when the provider goes.
CG_EXTERN CGDataProviderRef CGDataProviderCreateWithData(
    void* info, const void* data, size_t size,
    CGDataProviderReleaseDataCallback releaseData);
CG_EXTERN void CGDataProviderRelease(CGDataProviderRef provider);
// A new image over the provider's bytes. Only 8 bits a component, 32 a
// pixel, device RGB, kCGImageAlphaLast or kCGImageAlphaNoneSkipLast in the
// default byte order (red, green, blue, alpha), no decode array are
// modelled; anything else, or rows the provider does not hold, gives null.
CG_EXTERN CGImageRef CGImageCreate(size_t width, size_t height,
                                   size_t bitsPerComponent, size_t bitsPerPixel,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   CGBitmapInfo bitmapInfo,
                                   CGDataProviderRef provider,
                                   const CGFloat* decode, bool shouldInterpolate,
                                   CGColorRenderingIntent intent);
