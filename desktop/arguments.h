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

}  // namespace ombrix
