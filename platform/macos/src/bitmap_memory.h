// Pixel memory for the bitmaps that -[NSBitmapImageRep initWithCGImage:]
// makes of the screen: the same few blocks go round from one capture's
// bitmap to the next, as the platform's allocator hands a large block just
// freed to the next request of its size, so that a capture neither faults
// in nor clears fresh pages.
#pragma once

#import <Foundation/Foundation.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace desktop {
class Source;
}

namespace macos {

// `size` bytes for a bitmap of the screen: a block a bitmap gave back, of
// that size, when one is kept, else memory the source captures into
// fastest. Contents unspecified; null when none can be had. Thread-safe.
std::shared_ptr<uint8_t> bitmapMemory(desktop::Source* source, size_t size);

}  // namespace macos

// The bitmap data of one representation: owns its block until the
// representation lets it go, then keeps the block for the next bitmap of
// its size (a few blocks at most; the rest are freed).
@interface OmbrixBitmapData : NSData {
 @private
  // On the heap: this runtime constructs no C++ instance variable.
  std::shared_ptr<uint8_t>* block_;
  size_t size_;
}
- (instancetype)initWithBlock:(std::shared_ptr<uint8_t>)block size:(size_t)size;
@end
