// What the desktop layer's shared library shows the modules that load it:
// the declarations marked DESKTOP_EXPORT. Everything else in the library is
// hidden, so one process holds one copy of the layer and its state (the
// current source, a live display's connection, a scene's windows) whichever
// modules it loads.
#pragma once

#define DESKTOP_EXPORT __attribute__((visibility("default")))
