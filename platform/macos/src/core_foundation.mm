// Core Foundation over the Foundation objects it is bridged to.
#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  return static_cast<CFIndex>([(__bridge NSArray*)theArray count]);
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  return (__bridge const void*)[(__bridge NSArray*)theArray
      objectAtIndex:static_cast<NSUInteger>(idx)];
}

CFTypeRef CFRetain(CFTypeRef cf) {
  [(__bridge id)cf retain];
  return cf;
}

void CFRelease(CFTypeRef cf) { [(__bridge id)cf release]; }

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator,
                                     CFIndex capacity) {
  if (allocator != kCFAllocatorDefault || capacity != 0) return nullptr;
  return (__bridge CFMutableDataRef)[[NSMutableData alloc] init];
}

CFIndex CFDataGetLength(CFDataRef theData) {
  return static_cast<CFIndex>([(__bridge NSData*)theData length]);
}

const uint8_t* CFDataGetBytePtr(CFDataRef theData) {
  return static_cast<const uint8_t*>([(__bridge NSData*)theData bytes]);
}
