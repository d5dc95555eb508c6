// The blocks captures write their pixels into, kept for reuse.
//
// A block of a screen's size is megabytes of memory the C heap maps anew
// for every allocation, and its first touch costs a page fault per page,
// which outweighs the capture's own pass over it. So blocks given back are
// kept, up to keptCaptureBlocks of them, for the next capture of the
// same size: the one FreeCaptureData gives up, and those of asynchronous
// Buffers that were collected. Those come back only when the garbage
// collector gets to their Buffers, so captures still take fresh blocks;
// where the kernel can, a fresh block takes huge pages (newCaptureBlock).
//
// Every function is safe on any thread: captures take blocks on pool
// threads while FreeCaptureData and the Buffer finalisers give them back on
// the JavaScript thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The most blocks of `size` bytes kept while unused: as many as come back
// at once in the steady state of a capture loop. Blocks of Buffers come
// back when the garbage collector collects the Buffers, which V8 does once
// some tens of megabytes of external memory have accumulated (64 MiB in
// V8's heuristics since Node 10): so blocks up to about that many bytes
// and a few more, and never fewer than two.
inline size_t keptCaptureBlocks(size_t size) {
  constexpr size_t kKeptBytes = size_t{96} << 20;
  const size_t fit = size == 0 ? 2 : kKeptBytes / size;
  return fit < 2 ? 2 : fit;
}

// A block of exactly `size` bytes (more than 0): a kept one of that size if
// there is one, else a new one from newCaptureBlock; null when none can be
// had. Its contents are unspecified. The caller owns it until it gives it
// back through releaseCaptureBlock(block, size), or frees it with free().
uint8_t* acquireCaptureBlock(size_t size);

// Gives back a block of `size` bytes that came from acquireCaptureBlock (or
// malloc): kept for the next capture of that size while fewer than
// keptCaptureBlocks(size) are kept, freed otherwise. Kept blocks of another
// size are freed, since the screen no longer has it. Null does nothing. The
// caller must not touch the block afterwards.
void releaseCaptureBlock(uint8_t* block, size_t size);

// Frees every kept block, and from then on every block given back: for the
// teardown of the environment the module loaded in. The module loads in
// one environment per process, so no capture could take them again.
void stopKeepingCaptureBlocks();

// A new block of `size` bytes (more than 0), which free() releases; null
// when none can be had. Its contents are unspecified. Per platform
// (capture_blocks_<platform>.cc): on Linux a block of megabytes is laid on
// huge-page boundaries and the kernel asked to back it with huge pages, so
// that its first writes take a page fault per 2 MiB instead of per 4 KiB;
// elsewhere it comes from malloc.
uint8_t* newCaptureBlock(size_t size);
