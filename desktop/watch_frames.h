// The frames of one watch: the blocks its frames live in, what changed
// since each block's pixels were read, and the making of the next frame
// from the previous one and the damage alone. Nothing here touches
// JavaScript; the binding lends the blocks to Buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backend.h"

namespace ombrix {

// A block of pixels a frame lives in, lent to the consumer while `held`.
struct WatchBlock {
  uint8_t* pixels = nullptr;
  size_t size = 0;
  bool held = false;
  uint64_t lending = 0;  // counts the times it was lent
  // Areas changed since its pixels were last brought up to date.
  std::vector<Rect> stale;
};

// What produce() made: a block to lend, or nothing (the damage lay
// outside the target).
struct WatchFrame {
  WatchBlock* block = nullptr;
  uint64_t lending = 0;
  int32_t width = 0, height = 0;
  size_t stride = 0;
  Rect bounds;
  double scale = 1;
  std::vector<Rect> damage;
  double timestamp = 0;  // milliseconds since 1970, when the frame was read
};

class WatchFrames {
 public:
  WatchFrames(CaptureTarget target, std::unique_ptr<DamageFeed> feed,
              size_t maxPending);
  ~WatchFrames();

  // Moves the feed's damage into the next frame's. False with *failure set
  // when the display went away.
  bool collect(Failure* failure);
  // Whether produce() would make a frame: the first one, or damage while
  // fewer than maxPending frames are held.
  bool ready();
  // Makes the next frame. Any thread, one call at a time. False with
  // *failure set when the screen cannot be read; a frame with no block
  // when nothing inside the target changed.
  bool produce(WatchFrame* frame, Failure* failure);
  // Gives a lent block back (`lending` says which lending, so a late
  // release of an earlier one does nothing; 0: the current one). Returns
  // whether it was held.
  bool giveBack(const uint8_t* pixels, uint64_t lending);
  // Frees every block not lent and stops the feed; blocks still lent are
  // freed when given back.
  void close();
  bool closed();

  // Bytes allocated and freed since the last call, for V8's accounting.
  int64_t takeMemoryChange();

 private:
  WatchBlock* freeBlockLocked(size_t size);
  void dropFreeBlocksLocked();

  const CaptureTarget target_;
  const size_t maxPending_;
  std::mutex mutex_;
  std::unique_ptr<DamageFeed> feed_;
  std::vector<std::unique_ptr<WatchBlock>> blocks_;
  WatchBlock* latest_ = nullptr;  // the block of the newest frame
  Rect area_;                     // what latest_ holds
  double scale_ = 1;
  std::vector<Rect> pending_;  // damage since the newest frame
  bool first_ = true;
  bool closed_ = false;
  int64_t memoryChange_ = 0;
};

}  // namespace ombrix
