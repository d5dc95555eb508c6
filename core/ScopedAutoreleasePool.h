// An autorelease pool for the life of the object, so that C++ callers need
// no Foundation header: what the calling thread autoreleases meanwhile is
// released when the object goes. Make and destroy it on one thread, in
// nested order.
#pragma once

class ScopedAutoreleasePool {
 public:
  ScopedAutoreleasePool();
  ~ScopedAutoreleasePool();
  ScopedAutoreleasePool(const ScopedAutoreleasePool&) = delete;
  ScopedAutoreleasePool& operator=(const ScopedAutoreleasePool&) = delete;

 private:
  void* pool_;  // the NSAutoreleasePool; null when none could be made
};
