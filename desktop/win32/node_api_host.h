// Whether the executable hosting the module exports every Node-API
// function the module calls: checked when the module loads, since a
// delay-loaded function the host lacks would otherwise end the process at
// its first call.
#pragma once

#include <napi.h>

namespace ombrix {
namespace win32 {

// Throws an Error (code ERR_UNSUPPORTED) naming the Node-API functions
// the module imports that the host does not export.
void requireHostNodeApi(Napi::Env env);

}  // namespace win32
}  // namespace ombrix
