// The memory of a frame's pixels, lent to JavaScript as a Buffer.
//
// The block is held by the Buffer's memory and by its ArrayBuffer, and
// freed once the garbage collector took both. releasePixels detaches the
// Buffer at once, so JavaScript reads it as empty (and Node lets go of its
// memory at the next turn of the event loop), and keeps the block for the
// next capture, which reads into it. Native code handed the Buffer earlier
// (a pending fs.write) still reads the block by its address, and holds the
// Buffer, and so its ArrayBuffer, until it is done: it may see a later
// capture's pixels, as a Buffer changed under a write does, but the block
// is freed only once nothing holds the Buffer, never under a reader. A
// block reused by a later capture (opts.into, or released) is shared by the
// old, detached Buffer and the new one, and freed once both are collected.
// V8 is told of every block a Buffer shows until it is freed
// (napi_adjust_external_memory), so captures in a loop make the collector
// run.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

struct Block;
class ReusedBlock;

// A Buffer over image->pixels, which it takes: image->pixels is null after.
// When image->pixels is the block `reused` holds, the Buffer shares that
// block and `reused` is empty after.
Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image,
                                  ReusedBlock* reused = nullptr);

// Detaches `buffer`, if adoptPixels made it and it is not yet released, so
// that it and every view of its memory read as empty; its block is kept
// for takeReleased (the newest few of them), and freed once no longer kept
// and the Buffer is collected. Returns whether it was released.
bool releasePixels(Napi::Buffer<uint8_t> buffer);

// A block offered for reuse, taken from a live frame's Buffer. While held,
// the block is not freed; the holder passes it on by adoptPixels (the
// capture read into it) or lets go of it when destroyed, on the JavaScript
// thread.
class ReusedBlock {
 public:
  ReusedBlock() = default;
  ReusedBlock(const ReusedBlock&) = delete;
  ReusedBlock& operator=(const ReusedBlock&) = delete;
  ReusedBlock(ReusedBlock&& other) noexcept;
  ReusedBlock& operator=(ReusedBlock&& other) noexcept;
  ~ReusedBlock();

  // Sets image's pixels, size, width, height and stride to the block's, so
  // that capture() may read into it; no change when there is no block.
  void offerTo(Image* image) const;
  bool held() const { return block_ != nullptr; }

 private:
  friend ReusedBlock takeForReuse(Napi::Buffer<uint8_t>);
  friend ReusedBlock takeReleased(Napi::Env);
  friend Napi::Buffer<uint8_t> adoptPixels(Napi::Env, Image*, ReusedBlock*);
  napi_env env_ = nullptr;
  Block* block_ = nullptr;
};

// Detaches `buffer` (a live frame's) and holds its block for the next
// capture. Empty when the Buffer is not a live frame's.
ReusedBlock takeForReuse(Napi::Buffer<uint8_t> buffer);

// The block of the frame released last in `env`, for a capture to read
// into. Empty when none is kept.
ReusedBlock takeReleased(Napi::Env env);

}  // namespace ombrix
