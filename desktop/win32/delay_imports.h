// What a module's delay-loaded imports from one library need of the module
// that will provide them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ombrix {
namespace win32 {

// The functions the delay-import table `imports` of the image at `image`
// names that `provider` does not export ("#N" for one imported by
// ordinal): those whose first call would fail.
std::vector<std::string> missingDelayImports(
    const IMAGE_DELAYLOAD_DESCRIPTOR& imports, HMODULE image, HMODULE provider);

}  // namespace win32
}  // namespace ombrix
