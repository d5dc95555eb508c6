// Faults a scene asks the stand-in to inject into its calls.
#pragma once

#include <chrono>
#include <thread>

#include "desktop/source.h"

namespace win32 {

// Whether the desktop's faults name `call`. Without a desktop (no scene
// could be read, no display opened) nothing fails: memory and streams do
// not need one.
inline bool injectedFault(const char* call) {
  desktop::Source* s = desktop::currentSource();
  return s != nullptr && s->faults().fails(call);
}

// Sleeps for the delay the desktop's faults give `call`, if any.
inline void injectedDelay(const char* call) {
  desktop::Source* s = desktop::currentSource();
  const uint32_t ms = s == nullptr ? 0 : s->faults().delayFor(call);
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace win32
