// The blocks captures write their pixels into, kept for reuse.
//
// A block of a screen's size is megabytes of memory the C heap maps anew
// for every allocation, and its first touch costs a page fault per page,
// which outweighs the capture's own pass over it. So blocks given back are
// kept, at most kKeptCaptureBlocks of them, for the next capture of the
// same size: the one FreeCaptureData gives up, and those of asynchronous
// Buffers that were collected.
//
// Every function is safe on any thread: captures take blocks on pool
// threads while FreeCaptureData and the Buffer finalisers give them back on
// the JavaScript thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The most blocks kept while unused.
constexpr size_t kKeptCaptureBlocks = 2;

// A block of exactly `size` bytes (more than 0): a kept one of that size if
// there is one, else a new one from malloc; null when malloc fails. Its
// contents are unspecified. The caller owns it until it gives it back
// through releaseCaptureBlock(block, size), or frees it with free().
uint8_t* acquireCaptureBlock(size_t size);

// Gives back a block of `size` bytes that came from acquireCaptureBlock (or
// malloc): kept for the next capture of that size while fewer than
// kKeptCaptureBlocks are kept, freed otherwise. Kept blocks of another size
// are freed, since the screen no longer has it. Null does nothing. The
// caller must not touch the block afterwards.
void releaseCaptureBlock(uint8_t* block, size_t size);
