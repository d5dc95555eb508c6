/*
 * Ties an NSAutoreleasePool to a scope; drain also gives up the pool, so no release follows.
 */
#include "ScopedAutoreleasePool.h"

#include <Foundation/Foundation.h>

ScopedAutoreleasePool::ScopedAutoreleasePool()
    : pool_(NSAutoreleasePool::alloc()) {
  if (pool_ != nullptr) pool_->init();
}

ScopedAutoreleasePool::~ScopedAutoreleasePool() {
  if (pool_ != nullptr) pool_->drain();
}
