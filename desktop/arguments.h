// Reads the arguments the module's functions take, throwing a TypeError or
// RangeError that names the argument when one is not what it must be.
#pragma once

#include <napi.h>

#include "backend.h"

namespace ombrix {

// A capture's target: undefined or null (the virtual screen),
// { monitor: id } or { region: { x, y, width, height } }.
CaptureTarget readTarget(const Napi::Value& value);

// A capture's options: undefined or an object. Options the module does not
// offer yet fail with ERR_UNSUPPORTED.
void readCaptureOptions(const Napi::Value& value);

// A window list's options: undefined or { includeHidden, allWorkspaces },
// each a boolean or undefined.
WindowQuery readWindowQuery(const Napi::Value& value);

// A window handle: the 32 bits SetWindowRect takes, as their unsigned value
// or the negative number with the same bits.
uint32_t readHandle(const Napi::Value& value);

}  // namespace ombrix
