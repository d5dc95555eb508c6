// Buffers over capture blocks: when a block may go back for reuse, and what
// V8 is told of the memory under them.
//
// A synchronous capture's block goes back (releaseCaptureBlock) only once
// no ArrayBuffer holds its bytes: a transfer (ArrayBuffer.prototype.transfer,
// postMessage) moves them to another ArrayBuffer, which keeps them.
// Detaching an ArrayBuffer stops JavaScript, not native code that was
// handed its Buffer earlier: a pending fs.write holds the Buffer and the
// block's address until it completes. So a block FreeCaptureData gives up
// goes back only once the Buffer's ArrayBuffer has been collected as well,
// and no other holds its bytes. A block owned by its Buffer (node's own
// external Buffer, which node does not let a transfer move) goes back from
// the Buffer's finaliser, which runs once nothing holds the Buffer.
//
// V8 is told of the bytes of every block a Buffer still holds or may still
// hold, so that collection keeps pace with captures (v8_compat.h).
//
// Everything here runs on the JavaScript thread.
#pragma once

#include <nan.h>

#include <cstddef>
#include <cstdint>

// A Buffer over the `size` bytes (more than 0) of a synchronous capture's
// `block`, which stays the module's: the Buffer's finaliser `finaliser`
// must not free it. The block becomes the latest synchronous capture; the
// one before, unless given up, stays allocated and readable through its own
// Buffer, as it always has been. Empty when the host has thrown; the block
// is given back then and the latest capture stays as it was.
v8::MaybeLocal<v8::Object> newSyncCaptureBuffer(uint8_t* block, size_t size,
                                                Nan::FreeCallback finaliser);

// A new capture that gave no block (an empty screen) drops the module's
// hold on the latest block, which then stays as it is.
void dropSyncCapture();

// FreeCaptureData: detaches the latest synchronous Buffer, so that its
// views read as empty, and gives up its block: it goes back for reuse once
// the ArrayBuffer has been collected (at once when it already has been).
// Nothing when no capture is held.
void giveUpSyncCapture(v8::Isolate* isolate);

// At the teardown of the environment: lets go of what the module holds of
// synchronous captures' bytes until their ArrayBuffers are collected, which
// V8 does not report as its heap goes.
void letGoOfSyncCapturesAtTeardown();

// A Buffer over `size` bytes (more than 0) at `block` that owns them: its
// finaliser `finaliser`, given `hint`, gives the block back and then calls
// releasedOwnedCaptureBuffer(size). Empty when the host has thrown (memory
// ran out, a Worker is ending); the block is still the Buffer's then, and
// the finaliser gives it back, at once or when the host lets go of what it
// made.
v8::MaybeLocal<v8::Object> newOwnedCaptureBuffer(uint8_t* block, size_t size,
                                                 Nan::FreeCallback finaliser,
                                                 void* hint);

// From the finaliser of a Buffer made by newOwnedCaptureBuffer: its block
// of `size` bytes is gone.
void releasedOwnedCaptureBuffer(size_t size);
