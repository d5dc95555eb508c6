// The memory of a frame's pixels, lent to JavaScript as a Buffer.
//
// The Buffer's finaliser frees the block when the garbage collector takes
// the Buffer, unless releasePixels freed it first. V8 is told of every
// block while it is held (napi_adjust_external_memory), so captures in a
// loop make the collector run.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

// A Buffer over image->pixels, which it takes: image->pixels is null after.
Napi::Buffer<uint8_t> adoptPixels(Napi::Env env, Image* image);

// Frees the block under `buffer` at once, if adoptPixels made it and it is
// still held, and detaches the buffer's memory so that it reads as empty.
// Returns whether a block was freed.
bool releasePixels(Napi::Env env, Napi::Buffer<uint8_t> buffer);

}  // namespace ombrix
