// Core Graphics, as far as ombrix uses it: geometry, the window server's
// window list and its whole-screen image.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#define CG_EXTERN extern "C" __attribute__((visibility("default")))

typedef double CGFloat;

struct CGPoint {
  CGFloat x, y;
};
struct CGSize {
  CGFloat width, height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

// The unbounded rectangle: every point of the plane.
CG_EXTERN const CGRect CGRectInfinite;
CG_EXTERN const CGRect CGRectZero;

// Reads a rectangle from a dictionary with the numbers "X", "Y", "Width" and
// "Height" (as CGRectCreateDictionaryRepresentation makes). Returns false,
// leaving *rect as it was, when `dict` or `rect` is null or a number is
// missing or is not a number.
CG_EXTERN bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict,
                                                      CGRect* rect);

// A new dictionary holding `rect` in the form above; the caller releases it.
CG_EXTERN CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect);

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
typedef uint32_t CGWindowImageOption;

enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
};
enum : CGWindowID { kCGNullWindowID = 0 };
enum : CGWindowImageOption { kCGWindowImageDefault = 0 };

// Values of kCGWindowSharingState.
enum {
  kCGWindowSharingNone = 0,
  kCGWindowSharingReadOnly = 1,
  kCGWindowSharingReadWrite = 2
};

// Keys of the window list's dictionaries. A window lacking a value has no
// entry under its key.
CG_EXTERN const CFStringRef kCGWindowSharingState;  // number
CG_EXTERN const CFStringRef kCGWindowName;          // string
CG_EXTERN const CFStringRef kCGWindowOwnerName;     // string
CG_EXTERN const CFStringRef kCGWindowBounds;        // rectangle dictionary

// A new array with one dictionary per window on screen, topmost first; the
// caller releases it. Only kCGWindowListOptionOnScreenOnly with
// kCGNullWindowID is modelled; anything else, like a failing window server,
// gives null.
CG_EXTERN CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                CGWindowID relativeToWindow);

typedef struct CGImage* CGImageRef;

// A new image of the on-screen windows composited over `screenBounds`
// (CGRectInfinite: the whole screen), owned by the caller. Its pixels are
// 4 bytes each, alpha first (alpha, red, green, blue in byte order), alpha
// 255, rows top to bottom, 4 × width bytes a row. Only
// kCGWindowListOptionOnScreenOnly, kCGNullWindowID and
// kCGWindowImageDefault are modelled. Null when the area holds no pixel,
// for anything not modelled, or when the window server fails.
CG_EXTERN CGImageRef CGWindowListCreateImage(CGRect screenBounds,
                                             CGWindowListOption listOption,
                                             CGWindowID windowID,
                                             CGWindowImageOption imageOption);

// Gives up a reference to `image`; null is allowed.
CG_EXTERN void CGImageRelease(CGImageRef image);
