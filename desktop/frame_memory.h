// The memory of a frame's pixels, lent to JavaScript as a Buffer.
//
// The Buffer's finaliser frees the block when the garbage collector takes
// the Buffer. releasePixels detaches the Buffer at once, so JavaScript
// reads it as empty, but native code handed the Buffer earlier (a pending
// fs.write) still reads the block by its address, and holds the Buffer
// until it is done: so the block is freed by the finaliser all the same,
// once nothing holds the Buffer, never under a reader. V8 is told of every
// block until it is freed (napi_adjust_external_memory), so captures in a
// loop make the collector run.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

// A Buffer over image->pixels, which it takes: image->pixels is null after.
Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image);

// Detaches `buffer`, if adoptPixels made it and it is not yet released, so
// that it and every view of its memory read as empty; its block is freed
// once the Buffer is collected. Returns whether it was released.
bool releasePixels(Napi::Buffer<uint8_t> buffer);

}  // namespace ombrix
