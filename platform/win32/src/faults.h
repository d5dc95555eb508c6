// Faults a scene asks the stand-in to inject into its calls.
#pragma once

#include "desktop/desktop.h"

namespace win32 {

// Whether the scene's `faults.fail` list names `call`. Without a desktop
// (no scene could be read) nothing fails: memory and streams do not need
// one.
inline bool injectedFault(const char* call) {
  desktop::Desktop* d = desktop::currentDesktop();
  return d != nullptr &&
         d->read([&](const desktop::Scene& s) { return s.faults.fails(call); });
}

// Sleeps for the delay the scene's `faults.delayMs` gives `call`, if any.
inline void injectedDelay(const char* call) {
  if (desktop::Desktop* d = desktop::currentDesktop()) d->delay(call);
}

}  // namespace win32
