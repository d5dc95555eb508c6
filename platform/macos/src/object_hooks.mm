// Faults and counts on Foundation's own allocation, through the runtime's
// public method calls: +[NSObject alloc] looks up the scene's fault
// "+[Class alloc]" (nil, as when memory is short), and the objects of the
// classes tests watch are counted from +[NSObject alloc] to
// -[NSObject dealloc], which every -dealloc ends in.
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <cstring>
#include <string>

#include "stand_in.h"

namespace {

// Classes whose objects are counted, by name; matched exactly (not their
// subclasses).
const char* const kCountedClasses[] = {"NSBitmapImageRep", "ZavOmbrixCore"};

typedef id (*AllocImp)(Class, SEL);
typedef void (*DeallocImp)(id, SEL);

AllocImp originalAlloc = nullptr;
DeallocImp originalDealloc = nullptr;

bool isCounted(const char* name) {
  for (const char* counted : kCountedClasses) {
    if (std::strcmp(counted, name) == 0) return true;
  }
  return false;
}

// Every -dealloc ends in NSObject's; the counted classes' objects are
// counted there.
void countingDealloc(id self, SEL cmd) {
  const char* name = class_getName(object_getClass(self));
  if (isCounted(name)) macos::countDeallocation(name);
  originalDealloc(self, cmd);
}

id faultingAlloc(Class self, SEL cmd) {
  const char* name = class_getName(self);
  if (macos::fails(std::string("+[") + name + " alloc]")) return nil;
  id object = originalAlloc(self, cmd);
  if (object != nil && isCounted(name)) macos::countAllocation(name);
  return object;
}

}  // namespace

// Installs the hook when the runtime loads the stand-in, before any of its
// callers can allocate.
@interface OmbrixObjectHooks : NSObject
@end

@implementation OmbrixObjectHooks
+ (void)load {
  // Found by name, not sent a message: a message would start Foundation
  // (NSObject's +initialize) while the library is still being loaded;
  // Foundation starts at its first use instead.
  Class object = objc_getClass("NSObject");
  Method alloc = class_getClassMethod(object, @selector(alloc));
  originalAlloc = reinterpret_cast<AllocImp>(method_getImplementation(alloc));
  method_setImplementation(alloc, reinterpret_cast<IMP>(faultingAlloc));
  Method dealloc = class_getInstanceMethod(object, @selector(dealloc));
  originalDealloc =
      reinterpret_cast<DeallocImp>(method_getImplementation(dealloc));
  method_setImplementation(dealloc, reinterpret_cast<IMP>(countingDealloc));
}
@end
