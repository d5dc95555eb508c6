// The macOS core as the binding sees it: no Foundation type crosses here.
#pragma once

#include <cstdint>

#include "WindowBounds.h"

class OmbrixCore {
 public:
  // The on-screen windows whose sharing state is not none, less the Dock's
  // own window and the "Backstop Menubar", topmost first. Each name text
  // stays valid until the calling thread's innermost autorelease pool is
  // drained (see ScopedAutoreleasePool); a window server that gives no list
  // gives an empty one.
  WindowList getDesktopWindowBounds();

  // Captures the whole screen into a block of 4-byte pixels, alpha first.
  // On success stores the block's address in *data and, in *owner, a
  // reference to the object that owns the block, and returns the block's
  // byte count; the block stays valid and unchanged (but for what the
  // caller writes) until the caller gives the reference back with
  // releaseScreenShot(*owner). Returns -1, storing nothing, when the capture
  // failed (no image, no bitmap, no object).
  int64_t captureScreen(unsigned char** data, void** owner);

  // Gives up a reference stored by captureScreen; after this the block
  // must not be touched.
  void releaseScreenShot(void* owner);
};

// The capture's companion: captureScreen alone, as OmbrixCore has it.
class OmbrixCorePriv {
 public:
  int64_t captureScreen(unsigned char** data, void** owner);
};
