// Capture bitmaps whose Buffers the host has let go, given back on the
// JavaScript thread. The host frees a Buffer's bytes from whichever thread
// its collector sweeps on; the bitmap's owner is a Foundation object that
// the module touches only on the JavaScript thread, so the finaliser queues
// it here and the thread releases it at its next capture, or when its
// event loop next turns, whichever comes first.
#pragma once

#include <node.h>

namespace release_queue {

// Binds the queue to the event loop of the calling JavaScript thread;
// `release` gives up one queued owner there. Call once, from init.
void start(v8::Isolate* isolate, void (*release)(void* owner));

// Queues `owner` for release and wakes the event loop. Any thread. After
// the environment has been torn down, owners are kept until the process
// ends (nothing may run on the loop then).
void push(void* owner);

// Releases every owner queued so far. The JavaScript thread only.
void drain();

}  // namespace release_queue
