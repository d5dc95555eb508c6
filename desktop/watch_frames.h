// The frames of one watch: the blocks its frames live in, what changed
// since each block's pixels were read, and the making of the next frame
// from the previous one and the damage alone. Nothing here touches
// JavaScript; the binding lends the blocks to Buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backend.h"

namespace ombrix {

// A block of pixels a frame lives in, lent to the consumer while `held`.
// Released, it is free for the next frame at once; but the Buffers that
// showed it may outlive the release (native code handed one earlier, a
// pending fs.write, still reads the block by its address), so its memory
// is freed only once none of them is left.
struct WatchBlock {
  uint8_t* pixels = nullptr;
  size_t size = 0;
  bool held = false;  // lent and not yet released
  // The lendings whose Buffers show it and are not yet collected.
  std::vector<uint64_t> shownBy;
  bool retired = false;  // not reused again: freed once shownBy is empty
  uint64_t lending = 0;  // which lending of the watch it shows now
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
  // How many pixels produce() would read now at most: the damage's, or
  // the whole target's for the first frame (unknown: the most there is).
  int64_t pendingPixels();
  // Makes the next frame. Any thread, one call at a time. False with
  // *failure set when the screen cannot be read; a frame with no block
  // when nothing inside the target changed, or when the watch was closed
  // before or while it read.
  bool produce(WatchFrame* frame, Failure* failure);
  // The consumer released the frame whose block holds `pixels`: it no
  // longer counts against maxPending, and the next frame may be read into
  // it. Returns whether it was held.
  bool giveBack(const uint8_t* pixels);
  // The Buffer of `lending` (unique within the watch) over `pixels` was
  // collected: a frame dropped unreleased is given back; the block's
  // memory is freed once no Buffer shows it and it is not kept. Returns
  // whether `lending` was the block's current one.
  bool collected(const uint8_t* pixels, uint64_t lending);
  // Frees every free block no Buffer shows and stops the feed; the others
  // are freed when their Buffers are collected. Never waits for a frame
  // being read (which waits as long as the screen takes to answer): that
  // read finishes the close as it ends, and its frame is not lent.
  void close();
  bool closed();

  // Bytes allocated and freed since the last call, for V8's accounting.
  int64_t takeMemoryChange();

 private:
  // The target's area as the feed last heard the screen; false where the
  // feed cannot say, and the backend is asked.
  bool knownArea(Rect* area);
  WatchBlock* freeBlockLocked(size_t size);
  void dropFreeBlocksLocked();
  // Retires `b` (not held) when the watch is closed or keeps enough free
  // blocks, and frees it once retired and no Buffer shows it.
  void settleLocked(std::vector<std::unique_ptr<WatchBlock>>::iterator b);
  // Whether produce() may read (not closing); it then counts as running.
  bool beginProducing();
  // produce() has ended: does the close asked for while it ran.
  void endProducing(WatchFrame* frame);
  void closeLocked();

  const CaptureTarget target_;
  const size_t maxPending_;
  // Whether produce() runs, and whether close() was asked for: close()
  // looks at them under a lock no read holds, and leaves a running
  // produce() to finish the close.
  std::mutex closingMutex_;
  bool producing_ = false;  // under closingMutex_
  bool closing_ = false;    // under closingMutex_
  // Held by produce() for all of its read.
  std::mutex mutex_;
  std::unique_ptr<DamageFeed> feed_;
  std::vector<std::unique_ptr<WatchBlock>> blocks_;
  WatchBlock* latest_ = nullptr;  // the block of the newest frame
  Rect area_;                     // what latest_ holds
  size_t stride_ = 0;             // bytes a row in latest_
  uint64_t lendings_ = 0;         // the watch's lendings so far
  double scale_ = 1;
  std::vector<Rect> pending_;  // damage since the newest frame
  bool first_ = true;
  bool closed_ = false;
  // Changed under mutex_, taken without it: close() reports it at once.
  std::atomic<int64_t> memoryChange_{0};
};

}  // namespace ombrix
