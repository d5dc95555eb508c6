#include "ScopedAutoreleasePool.h"

#import <Foundation/Foundation.h>

ScopedAutoreleasePool::ScopedAutoreleasePool()
    : pool_([[NSAutoreleasePool alloc] init]) {}

ScopedAutoreleasePool::~ScopedAutoreleasePool() {
  [static_cast<NSAutoreleasePool*>(pool_) drain];
}
