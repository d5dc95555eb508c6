// The macOS core as the binding sees it: plain C++, no Foundation type
// crosses here, and no Objective-C exception leaves it.
#pragma once

#include <cstdint>
#include <string>

#include "WindowBounds.h"

// Results of OmbrixCore::captureScreen below zero.
enum : int64_t {
  kCaptureFailed = -1,    // no image, no bitmap or no object
  kCaptureTooLarge = -2,  // the bitmap would exceed the caller's limit
  kCaptureRaised = -3,    // an exception was raised or thrown below
};

class OmbrixCore {
 public:
  // The on-screen windows whose sharing state is not none, less the Dock's
  // own window and the "Backstop Menubar", topmost first. Each name text
  // stays valid until the calling thread's innermost autorelease pool is
  // drained (see ScopedAutoreleasePool); a window server that gives no list
  // gives an empty one. When an exception (Objective-C or C++) is raised
  // below, the list is empty and *failure names it; otherwise *failure is
  // left as it was.
  WindowList getDesktopWindowBounds(std::string* failure);

  // Captures the whole screen into a block of 4-byte pixels, alpha first.
  // On success stores the block's address in *data and, in *owner, a
  // reference to the object that owns the block, and returns the block's
  // byte count; the block stays valid and unchanged (but for what the
  // caller writes) until the caller gives the reference back with
  // releaseScreenShot(*owner). A bitmap of more than `maxBytes` bytes is
  // refused before its pixels are allocated. Otherwise returns one of the
  // kCapture results, storing nothing; for kCaptureRaised *failure names
  // the exception.
  int64_t captureScreen(unsigned char** data, void** owner, int64_t maxBytes,
                        std::string* failure);

  // Gives up a reference stored by captureScreen; after this the block
  // must not be touched.
  void releaseScreenShot(void* owner);
};

// The capture's companion: captureScreen alone, as OmbrixCore has it.
class OmbrixCorePriv {
 public:
  int64_t captureScreen(unsigned char** data, void** owner, int64_t maxBytes,
                        std::string* failure);
};
