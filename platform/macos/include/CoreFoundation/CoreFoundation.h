// Core Foundation, as far as ombrix uses it: opaque references to
// reference-counted objects, arrays and constant strings.
//
// Every Core Foundation object here is a Foundation object (toll-free
// bridging): a reference is the address of an NSObject, and ns_bridge in
// Foundation/Foundation.h turns one into the other without changing
// ownership.
#pragma once

#include <cstddef>
#include <cstdint>

#define CF_EXPORT extern "C" __attribute__((visibility("default")))

typedef const void* CFTypeRef;
typedef long CFIndex;
typedef unsigned char Boolean;

typedef const struct __CFString* CFStringRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;

// The number of entries of `array`; 0 for null.
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);

// The entry at `index`, owned by the array (not retained for the caller);
// null when `index` is out of range.
CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// Takes and gives up a reference. `cf` must not be null (the platform
// crashes on CFRelease(NULL)); the stand-in ignores a null one.
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);

// The constant string with the given UTF-8 text: one object per distinct
// text, never freed; retain and release do nothing to it.
CF_EXPORT CFStringRef __CFStringMakeConstantString(const char* text);
#define CFSTR(text) __CFStringMakeConstantString("" text "")
