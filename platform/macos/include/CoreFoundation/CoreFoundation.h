// Core Foundation, as far as ombrix uses it: opaque references to
// reference-counted objects and arrays.
//
// Every Core Foundation object here is a Foundation object (toll-free
// bridging): a reference is the address of an Objective-C object, so a
// __bridge cast turns one into the other without changing ownership.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CF_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define CF_EXPORT extern __attribute__((visibility("default")))
#endif

typedef const void* CFTypeRef;
typedef long CFIndex;
typedef unsigned char Boolean;

typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFData* CFDataRef;
typedef struct __CFData* CFMutableDataRef;  // an NSMutableData
typedef const struct __CFAllocator* CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef)0)

// The number of entries of `theArray` (an NSArray).
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef theArray);

// The entry at `idx`, owned by the array (not retained for the caller).
// An index out of range raises NSRangeException, as the array's
// objectAtIndex: does.
CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// Takes and gives up a reference. `cf` must not be null.
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);

// A new, empty, growable data object (an NSMutableData) owned by the caller;
// only the default allocator and no capacity limit (0) are modelled.
CF_EXPORT CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator,
                                               CFIndex capacity);
CF_EXPORT CFIndex CFDataGetLength(CFDataRef theData);
CF_EXPORT const uint8_t* CFDataGetBytePtr(CFDataRef theData);
