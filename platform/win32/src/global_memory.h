// The stand-in's movable global memory blocks, for ole32's streams.
#pragma once

#include <cstddef>

#include "windows.h"

namespace win32 {

// Resizes the block `h` to `size` bytes, keeping its first bytes; new bytes
// are zero. False (the block unchanged) for an unknown handle or when the
// memory cannot be had.
bool resizeGlobalBlock(HGLOBAL h, size_t size);

// The blocks from GlobalAlloc not yet freed, and how many of them are
// locked more times than unlocked, for the test view.
struct LiveGlobalBlocks {
  int blocks = 0;
  int locked = 0;
};
LiveGlobalBlocks liveGlobalBlocks();

}  // namespace win32
