// Core Foundation over the Foundation objects it is bridged to.
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

// Forwards array reads and reference counting to the bridged Foundation objects. Entries are
// returned without a retain, so the array must outlive their use. Null arrays read as empty, an
// index outside the array gives null, and retain and release accept null.
CFIndex CFArrayGetCount(CFArrayRef array) {
  if (array == nullptr) return 0;
  return static_cast<CFIndex>(ns_bridge<NSArray>(array)->count());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0) return nullptr;
  NSObject* entry =
      ns_bridge<NSArray>(array)->objectAtIndex_(static_cast<NSUInteger>(index));
  return cf_bridge<CFTypeRef>(entry);
}

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf != nullptr) ns_bridge<NSObject>(cf)->retain();
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf != nullptr) ns_bridge<NSObject>(cf)->release();
}
