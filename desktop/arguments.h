// Reads the arguments the module's functions take, throwing a TypeError or
// RangeError that names the argument when one is not what it must be.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

// A capture's target: undefined or null (the virtual screen),
// { monitor: id }, { region: { x, y, width, height } } or { window: handle }.
CaptureTarget readTarget(const Napi::Value& value);

// A capture's options: undefined or an object. Returns its `into`: the
// Buffer of the frame whose block the capture may reuse, or undefined (none
// given, or the frame was released).
Napi::Value readCaptureOptions(const Napi::Value& value);

// A window list's options: undefined or { includeHidden, allWorkspaces },
// each a boolean or undefined.
WindowQuery readWindowQuery(const Napi::Value& value);

// A window handle: the 32 bits SetWindowRect takes, as their unsigned value
// or the negative number with the same bits.
uint32_t readHandle(const Napi::Value& value, const char* name = "handle");

}  // namespace ombrix
