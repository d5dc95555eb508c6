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
