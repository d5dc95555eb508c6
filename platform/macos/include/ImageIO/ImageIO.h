// ImageIO, as far as ombrix uses it: encoding one image into memory.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

typedef struct CGImageDestination* CGImageDestinationRef;

// Key of an image's properties: NSNumber from 0 (smallest) to 1 (best).
CG_EXTERN const CFStringRef kCGImageDestinationLossyCompressionQuality;

// A new destination writing one image of `type` ("public.png" or
// "public.jpeg") into `data`, owned by the caller (CFRelease). Null for
// another type or count, or a null `data`.
CG_EXTERN CGImageDestinationRef CGImageDestinationCreateWithData(
    CFMutableDataRef data, CFStringRef type, size_t count,
    CFDictionaryRef options);
// Adds `image` (retained until the destination goes) with `properties`
// (may be null).
CG_EXTERN void CGImageDestinationAddImage(CGImageDestinationRef destination,
                                          CGImageRef image,
                                          CFDictionaryRef properties);
// Encodes what was added into the data; false when nothing was added, it
// was finalized already, or the encoder fails.
CG_EXTERN bool CGImageDestinationFinalize(CGImageDestinationRef destination);
